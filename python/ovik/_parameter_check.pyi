def check(path: str, allow_unknown_keys: bool = False) -> None:
    """Reads the parameter file at ``path`` strictly; returns None when a controller can be made
    from it as ``load_config_from_yaml(True, path)`` reads it.

    Raises ValueError whose message is the English description of the first refusal, for every
    refusal alike: "Yaml: the parameter file cannot be used: " and what is wrong with the file,
    or the parameter rule a value breaks (for instance "EtaOutOfRange: eta must satisfy
    0 < eta <= 2: eta = 3").

    Refused besides what ``load_config_from_yaml`` refuses:

    - a key the file format does not know, unless ``allow_unknown_keys``: "... unknown field
      `rhoo` (the nearest known field is `rho`) at line 1 column 1";
    - a number that is not finite (.nan, .inf, 1e999), naming its key: "... field `eta`: invalid
      value: floating point `.nan`, expected a finite number at line 1 column 6"; null stays
      accepted for ``u_min`` and ``u_max`` (no bound).

    Every order is accepted, as ``load_config_from_yaml`` accepts it.
    """
