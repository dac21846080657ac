"""The OPC UA transport (asyncua): one Read and one Write service call per sample."""

import datetime
from collections.abc import Sequence
from dataclasses import dataclass
from pathlib import Path

from asyncua import Client, ua
from asyncua.crypto import security_policies
from cryptography import x509

from ovik.run.transport import Points, Reading, Sample, TransportError, WriteRefused

# Failures of the connection, as asyncua and the socket layer raise them.
_CONNECTION_ERRORS = (OSError, TimeoutError, ua.UaError, ConnectionError)


@dataclass(frozen=True)
class Security:
    """``policy`` e.g. "Basic256Sha256", ``mode`` "Sign" or "SignAndEncrypt"; the client's
    certificate and private key (PEM or DER) and optionally the server's certificate."""

    policy: str
    mode: str
    certificate: str
    private_key: str
    server_certificate: str | None = None

    def __post_init__(self) -> None:
        """Named now: at the first connection a missing file read as a server out of reach."""
        _policy(self.policy)
        _mode(self.mode)
        _application_uri(self.certificate)
        for name in ("private_key", "server_certificate"):
            path = getattr(self, name)
            if path is not None:
                _read(path, name)


class OpcUaTransport:
    def __init__(self, endpoint: str, points: Points, *, username: str | None = None, password: str | None = None,
                 security: Security | None = None, timeout: float = 4.0) -> None:
        self.endpoint, self.points, self.timeout = endpoint, points, timeout
        self._username, self._password, self._security = username, password, security
        self._client: Client | None = None
        self._named = points.named()
        ids = [_node_id(text, argument) for argument, text in self._named]
        self._read_ids = ids[:len(ids) - bool(points.alarm)]
        self._write_ids = ids[len(points.pv) + len(points.sp):][:len(points.mv)]
        self._mv_named = self._named[len(points.pv) + len(points.sp):][:len(points.mv)]
        self._alarm_id = ids[-1] if points.alarm else None
        self._mv_types: list[ua.VariantType] = []
        self._alarm_type = ua.VariantType.Boolean
        self._alarm_written: bool | None = None

    async def connect(self) -> None:
        client = Client(self.endpoint, timeout=self.timeout)
        if self._username is not None:
            client.set_user(self._username)
        if self._password is not None:
            client.set_password(self._password)
        try:
            if self._security is not None:
                s = self._security
                client.application_uri = _application_uri(s.certificate)
                await client.set_security(_policy(s.policy), s.certificate, s.private_key,
                                          server_certificate=s.server_certificate, mode=_mode(s.mode))
            await client.connect()
        except _CONNECTION_ERRORS as error:
            raise TransportError(_describe(error)) from None
        self._client = client
        try:
            self._mv_types, self._alarm_type = await self._check_points()
        except BaseException:
            await self.close()
            raise
        self._alarm_written = None

    async def _check_points(self) -> tuple[list[ua.VariantType], ua.VariantType]:
        """Every point exists and is readable, and this client may write MV and the alarm, each
        a number (or a boolean); returns the MV nodes' variant types and the alarm's, so a write
        matches what the server declares (a Float node refuses a Double, an Int32 alarm a Boolean)."""
        alarm = (self._alarm_id,) if self._alarm_id is not None else ()
        values = await self._read_attribute([*self._read_ids, *alarm], ua.AttributeIds.Value)
        for (argument, text), value in zip(self._named, values, strict=True):
            if value.StatusCode is not None and value.StatusCode.value in _MISSING:
                raise ValueError(f"{argument}: no readable node {text!r} on the server ({value.StatusCode.name})")
        written = [*self._mv_named, *(self._named[-1:] if alarm else ())]
        count = len(self.points.pv) + len(self.points.sp)
        written_values = [*values[count:count + len(self.points.mv)], *(values[-1:] if alarm else ())]
        levels = await self._read_attribute([*self._write_ids, *alarm], ua.AttributeIds.UserAccessLevel)
        for (argument, text), level in zip(written, levels):
            if not _may_write(level):
                raise ValueError(f"{argument}: the server lets this client read {text!r} but not write it")
        kinds = [_number_kind(argument, text, value) for (argument, text), value in zip(written, written_values)]
        return kinds[:len(self.points.mv)], kinds[-1] if alarm else ua.VariantType.Boolean

    async def _read_attribute(self, ids: list[ua.NodeId], attribute: int) -> list[ua.DataValue]:
        assert self._client is not None
        parameters = ua.ReadParameters()
        parameters.TimestampsToReturn = ua.TimestampsToReturn.Source
        parameters.NodesToRead = [ua.ReadValueId(NodeId=i, AttributeId=attribute) for i in ids]
        try:
            return list(await self._client.uaclient.read(parameters))
        except _CONNECTION_ERRORS as error:
            raise TransportError(_describe(error)) from None

    async def read(self) -> Reading:
        if self._client is None:
            raise TransportError("not connected")
        values = [_sample(v) for v in await self._read_attribute(self._read_ids, ua.AttributeIds.Value)]
        p = self.points
        n_pv, n_sp, n_mv = len(p.pv), len(p.sp), len(p.mv)
        return Reading(pv=tuple(values[:n_pv]), sp=tuple(values[n_pv:n_pv + n_sp]),
                       mv=tuple(values[n_pv + n_sp:n_pv + n_sp + n_mv]), mode=values[-1] if p.mode else None)

    async def write(self, mv: Sequence[float], alarm: bool | None) -> None:
        if self._client is None:
            raise TransportError("not connected")
        nodes = [ua.WriteValue(NodeId=i, AttributeId=ua.AttributeIds.Value,
                               Value=ua.DataValue(ua.Variant(_as(value, kind), kind)))
                 for i, value, kind in zip(self._write_ids, mv, self._mv_types, strict=True)]
        if self._alarm_id is not None and alarm is not None and alarm != self._alarm_written:
            kind = self._alarm_type
            nodes.append(ua.WriteValue(NodeId=self._alarm_id, AttributeId=ua.AttributeIds.Value,
                                       Value=ua.DataValue(ua.Variant(_as(float(alarm), kind), kind))))
        parameters = ua.WriteParameters()
        parameters.NodesToWrite = nodes
        try:
            results = await self._client.uaclient.write(parameters)
        except _CONNECTION_ERRORS as error:
            raise TransportError(_describe(error)) from None
        if len(nodes) > len(self._write_ids) and results[-1].is_good():
            self._alarm_written = alarm
        written = zip([*self._mv_named, *self._named[-1:]], [*mv, alarm], results)  # the alarm last, if written
        refused = [(argument, f"{argument}: the server refused {value!r} for {text!r} ({status.name})")
                   for (argument, text), value, status in written if not status.is_good()]
        if refused:
            raise WriteRefused(refused[0][1], tuple(argument for argument, _ in refused))

    async def close(self) -> None:
        client, self._client = self._client, None
        if client is not None:
            try:
                await client.disconnect()
            except Exception:  # the connection is gone already: nothing left to close politely
                pass


_MISSING = {ua.StatusCodes.BadNodeIdUnknown, ua.StatusCodes.BadNodeIdInvalid, ua.StatusCodes.BadAttributeIdInvalid,
            ua.StatusCodes.BadNotReadable, ua.StatusCodes.BadUserAccessDenied}

_INTEGER_TYPES = {ua.VariantType.SByte, ua.VariantType.Byte, ua.VariantType.Int16, ua.VariantType.UInt16,
                  ua.VariantType.Int32, ua.VariantType.UInt32, ua.VariantType.Int64, ua.VariantType.UInt64}
_NUMBER_TYPES = {*_INTEGER_TYPES, ua.VariantType.Float, ua.VariantType.Double, ua.VariantType.Boolean}


def _may_write(level: ua.DataValue) -> bool:
    """From the node's UserAccessLevel."""
    access = level.Value.Value if level.Value is not None else None
    if (level.StatusCode is not None and not level.StatusCode.is_good()) or not isinstance(access, int):
        return True  # the server does not say: a write it refuses is caught at the first sample
    return bool(access & (1 << ua.AccessLevel.CurrentWrite))


def _number_kind(argument: str, text: str, value: ua.DataValue) -> ua.VariantType:
    kind = value.Value.VariantType if value.Value is not None else ua.VariantType.Null
    if kind == ua.VariantType.Null:  # a node not yet given a value
        return ua.VariantType.Double
    if kind not in _NUMBER_TYPES:
        raise ValueError(f"{argument}: {text!r} holds a {kind.name}, not a number")
    return kind


def _as(value: float, kind: ua.VariantType) -> float | int | bool:
    if kind in _INTEGER_TYPES:
        return round(value)
    if kind == ua.VariantType.Boolean:
        return value != 0
    return value


def _node_id(text: str, argument: str) -> ua.NodeId:
    try:
        return ua.NodeId.from_string(text)
    except Exception:  # asyncua raises several kinds for a malformed id
        raise ValueError(f"{argument}: {text!r} is not an OPC UA node id (e.g. ns=2;s=PV or ns=2;i=7)") from None


def _policy(name: str) -> type[security_policies.SecurityPolicy]:
    policy = getattr(security_policies, f"SecurityPolicy{name}", None)
    if name == "None" or not isinstance(policy, type):
        raise ValueError(f"security: unknown policy {name!r} (e.g. Basic256Sha256, Aes128Sha256RsaOaep)")
    return policy


def _read(path: str, name: str) -> bytes:
    try:
        return Path(path).read_bytes()
    except OSError as error:
        raise ValueError(f"{name}: cannot read {path}: {error.strerror}") from None


def _application_uri(certificate: str) -> str:
    """The URI the certificate names: servers refuse a client whose description says otherwise."""
    data = _read(certificate, "certificate")
    loaded = x509.load_pem_x509_certificate(data) if data.startswith(b"-----") else x509.load_der_x509_certificate(data)
    try:
        names = loaded.extensions.get_extension_for_class(x509.SubjectAlternativeName).value
    except x509.ExtensionNotFound:
        raise ValueError(f"certificate: {certificate} names no application URI (subject alternative name)") from None
    uris = names.get_values_for_type(x509.UniformResourceIdentifier)
    if not uris:
        raise ValueError(f"certificate: {certificate} names no application URI (subject alternative name)")
    return uris[0]


def _mode(name: str) -> ua.MessageSecurityMode:
    if name not in ("Sign", "SignAndEncrypt"):
        raise ValueError(f"security: mode must be Sign or SignAndEncrypt, got {name!r}")
    return ua.MessageSecurityMode[name]


def _sample(value: ua.DataValue) -> Sample:
    status = value.StatusCode
    good = status is None or status.is_good()
    raw = value.Value.Value if value.Value is not None else None
    number = float(raw) if isinstance(raw, (int, float)) else float("nan")
    stamp = value.SourceTimestamp
    if stamp is not None and stamp.tzinfo is None:
        stamp = stamp.replace(tzinfo=datetime.UTC)
    return Sample(number, good, stamp.timestamp() if stamp is not None else None)


def _describe(error: BaseException) -> str:
    # The text of the error only: asyncua's messages name endpoints and status codes, never a credential.
    return f"{type(error).__name__}: {error}" if str(error) else type(error).__name__
