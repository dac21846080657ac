"""read_log: a CSV log with a header row into identify's u and y."""

import math
import os

import pytest

from bounded_process import run_bounded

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


@pytest.mark.parametrize("flag", ["lost", "refused"])
def test_a_sample_whose_mv_may_not_have_reached_the_plant_is_left_out_though_not_held(tmp_path, flag):
    # A lost connection, or a write the server refused: the logged MV may not be what the plant had.
    path = tmp_path / "log.csv"
    path.write_text(f"pv,mv,held,{flag}\n1,0.1,0,0\n2,0.2,0,1\n3,0.3,0,0\n4,0.4,0,0\n")
    u, _, note = read_log(path, ["mv"], ["pv"], drop_flagged=True)
    assert u.tolist() == [0.3, 0.4] and note.endswith(f"no held/{flag} flag set (2 rows left out)")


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


def test_a_resumed_log_keeps_the_later_of_two_rows_with_one_sample_number(tmp_path):
    # The run crashed after sample 3 with its last checkpoint at sample 1: the resumed run wrote 2 and 3 again.
    path = tmp_path / "log.csv"
    path.write_text("sample,pv,mv\n0,1.0,0.0\n1,1.1,0.1\n2,1.2,0.2\n3,1.3,0.3\n2,2.2,1.2\n3,2.3,1.3\n4,2.4,1.4\n")
    u, y, note = read_log(path, ["mv"], ["pv"])
    assert u.tolist() == [0.0, 0.1, 1.2, 1.3, 1.4] and y.tolist() == [1.0, 1.1, 2.2, 2.3, 2.4]
    assert note == (f"5 samples from {path}; dropped 2 earlier row(s) of sample numbers logged twice (a resumed "
                    f"run), keeping the later")


@pytest.mark.parametrize(
    "text, message",
    [("pv,mv,sp\n1.0,0.5,1\n1.1,0.6\n", "data: data row 2 of {path} has 2 field(s), but the header has 3; repair "
                                         "or delete that row"),
     ("pv,mv\n1.0,0.5\n1.1,0.6,7\n", "data: data row 2 of {path} has 3 field(s), but the header has 2; repair or "
                                     "delete that row")],
    ids=["short", "long"],
)
def test_a_row_with_another_number_of_fields_than_the_header_is_refused(tmp_path, text, message):
    path = tmp_path / "log.csv"
    path.write_text(text)
    with pytest.raises(ValueError) as raised:
        read_log(path, ["mv"], ["pv"])
    assert str(raised.value) == message.format(path=path)


def test_a_file_over_the_size_limit_is_refused_unless_the_limit_is_raised(tmp_path):
    path = tmp_path / "log.csv"
    path.write_text("pv,mv\n1.0,0.5\n1.1,0.6\n")
    with pytest.raises(ValueError) as raised:
        read_log(path, ["mv"], ["pv"], max_bytes=10)
    assert str(raised.value) == f"data: {path} has 22 bytes, more than max_bytes=10; pass a larger max_bytes to read it"
    assert read_log(path, ["mv"], ["pv"], max_bytes=22)[0].tolist() == [0.5, 0.6]


def test_a_fifo_is_refused_without_blocking(tmp_path):
    path = tmp_path / "log.csv"
    os.mkfifo(path)  # opening it would wait for a writer
    with pytest.raises(ValueError) as raised:
        read_log(path, ["mv"], ["pv"])
    assert str(raised.value) == f"data: {path} is not a regular file (a FIFO); copy the log into a file first"


@pytest.mark.parametrize("device", ["/dev/zero", "/dev/urandom"])
def test_a_device_is_refused_at_once_within_a_memory_bound(device):
    code = (f"from ovik.sim.identification.log_file import read_log\ntry:\n    read_log({device!r}, ['mv'], ['pv'])\n"
            f"except ValueError as error:\n    print(error)\n")
    done = run_bounded(code, memory_bytes=2**30)
    assert done.stdout == f"data: {device} is not a regular file (a device); copy the log into a file first\n", done.stderr


def test_a_log_costs_about_the_memory_of_the_numbers_it_keeps(tmp_path):
    # 200 000 rows of eight columns (13 MB): the two named columns and the sample number are kept, 4.8 MB.
    path = tmp_path / "log.csv"
    with path.open("w") as file:
        file.write("sample,time,pv,sp,mv,phi0,bad,jitter\n")
        file.writelines(f"{k},{k * 0.1!r},{0.5 + k * 1e-6!r},1.0,{k * 1e-6!r},0.123456789,0,1.5e-05\n"
                        for k in range(200_000))
    code = ("import resource\nfrom ovik.sim.identification.log_file import read_log\n"
            "before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss\n"
            f"u, y, note = read_log({str(path)!r}, ['mv'], ['pv'])\n"
            "print(len(u), (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) * 1024)")
    rows, grown = run_bounded(code).stdout.split()
    assert int(rows) == 200_000 and int(grown) < 2 * 200_000 * 3 * 8, grown


def test_a_byte_that_is_not_utf_8_far_into_the_log_is_named_where_it_is(tmp_path):
    path = tmp_path / "log.csv"
    text = "pv,mv\n" + "1.0,0.5\n" * 100_000
    path.write_bytes(text.encode() + b"2.0,\xb0\n")
    with pytest.raises(ValueError) as raised:
        read_log(path, ["mv"], ["pv"])
    assert str(raised.value) == f"data: {path} is not UTF-8 text (byte 0xb0 at position {len(text) + 4}); save the " \
                                f"log as UTF-8"
