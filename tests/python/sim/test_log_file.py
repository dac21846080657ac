"""read_log: a CSV log with a header row into identify's u and y."""

import math

import pytest

from ovik.sim.identification.log_file import read_log

LOG = "time,pv,mv,sp,manual,overrun\n0,1.0,0.5,1,0,0\n1,1.1,0.6,1,1,0\n2,1.2,0.7,1,0,0\n3,1.3,0.8,1,0,0\n" \
      "4,1.4,0.9,1,0,1\n5,1.5,1.0,1,0,0\n"


def test_reads_columns_by_name_and_keeps_the_longest_unflagged_stretch(tmp_path):
    path = tmp_path / "log.csv"
    path.write_text(LOG)
    u, y, note = read_log(path, ["mv"], ["pv"])
    assert u.tolist() == [0.5, 0.6, 0.7, 0.8, 0.9, 1.0] and y.tolist() == [1.0, 1.1, 1.2, 1.3, 1.4, 1.5]
    assert note == f"6 samples from {path}"
    u, y, note = read_log(path, ["mv", "sp"], ["pv", "time"], drop_flagged=True)
    assert u.tolist() == [[0.7, 1.0], [0.8, 1.0]] and y.tolist() == [[1.2, 2.0], [1.3, 3.0]]
    assert note.endswith("kept data rows 3–4, the longest stretch with no manual/overrun flag set (4 rows left out)")


def test_a_sample_the_runner_lost_is_left_out_though_not_held(tmp_path):
    # A write the server refused: the controller stepped, but its MV may not have reached the plant.
    path = tmp_path / "log.csv"
    path.write_text("pv,mv,held,lost\n1,0.1,0,0\n2,0.2,0,1\n3,0.3,0,0\n4,0.4,0,0\n")
    u, _, note = read_log(path, ["mv"], ["pv"], drop_flagged=True)
    assert u.tolist() == [0.3, 0.4] and note.endswith("no held/lost flag set (2 rows left out)")


def test_a_spreadsheet_export_with_a_byte_order_mark_reads_by_column_name(tmp_path):
    path = tmp_path / "log.csv"
    path.write_bytes("mv,pv,Temperatur °C\r\n0.5,1.0,20\r\n0.6,1.1,21\r\n".encode("utf-8-sig"))
    u, y, _ = read_log(path, ["mv"], ["pv", "Temperatur °C"])
    assert u.tolist() == [[0.5], [0.6]] and y.tolist() == [[1.0, 20.0], [1.1, 21.0]]


@pytest.mark.parametrize(
    "text",
    ["time;mv;pv\r\n0;0,5;1\r\n1;0,6;1,25\r\n", "time\tmv\tpv\n0\t0.5\t1\n1\t0.6\t1.25\n"],
    ids=["semicolons-and-decimal-commas", "tabs"],
)
def test_a_spreadsheet_export_in_a_language_with_decimal_commas_reads_as_written(tmp_path, text):
    # A spreadsheet set to such a language separates its CSV's fields by semicolons; a copy from
    # one, by tabs.
    path = tmp_path / "log.csv"
    path.write_text(text, newline="")
    u, y, note = read_log(path, ["mv"], ["pv"])
    assert u.tolist() == [0.5, 0.6] and y.tolist() == [1.0, 1.25] and note == f"2 samples from {path}"


def test_an_empty_cell_is_nan_for_identify_to_refuse(tmp_path):
    path = tmp_path / "log.csv"
    path.write_text("pv,mv\n1.0,\n2.0,3.0\n")
    u, _, _ = read_log(path, ["mv"], ["pv"])
    assert math.isnan(u[0]) and u[1] == 3.0


@pytest.mark.parametrize(
    "text, message",
    [("pv,mv\n1.0,on\n", "data: column 'mv' of {path}, data row 1: 'on' is not a number"),
     ("pv;mv\n1,0;1.000,5\n", "data: column 'mv' of {path}, data row 1: '1.000,5' is not a number"),
     ("", "data: {path} is empty; it needs a header row of column names"),
     (None, "data: cannot read {path}: No such file or directory"),
     ("pv,mv\n", "data: {path} has a header row but no data rows"),
     ("pv,mv,bad,held\n1.0,0.5,1,0\n1.0,0.5,0,1\n", "data: every row of {path} has a bad/held flag set"),
     ("pv,mv,T °C\n1.0,0.5,20\n".encode("cp1252"),
      "data: {path} is not UTF-8 text (byte 0xb0 at position 8); save the log as UTF-8")],
    ids=["not-a-number", "thousands-separator", "empty", "missing-file", "header-only", "every-row-flagged", "not-utf-8"],
)
def test_unreadable_logs_are_refused(tmp_path, text, message):
    path = tmp_path / "log.csv"
    if isinstance(text, bytes):
        path.write_bytes(text)
    elif text is not None:
        path.write_text(text)
    with pytest.raises(ValueError) as raised:
        read_log(path, ["mv"], ["pv"], drop_flagged=True)
    assert str(raised.value) == message.format(path=path)
