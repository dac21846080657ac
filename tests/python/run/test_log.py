"""The log as a resumed run finds it: a last row that a crash cut is no row."""

from ovik.run.log import LogWriter, Row, columns

HEADER = columns(1, 2)


def row(sample):
    return Row(sample, sample * 0.05, [0.5], [1.0], [0.25], [0.1, 0.1], jitter=0.0)


def test_a_row_a_crash_cut_is_dropped_when_a_resumed_run_appends(tmp_path):
    path = tmp_path / "run.csv"
    path.write_text(",".join(HEADER) + "\n" + row(0).text() + row(1).text() + row(2).text()[:9], encoding="utf-8")
    assert LogWriter.last_time(path) == 0.05
    log = LogWriter(path, HEADER, append=True)
    log.write(row(2))
    log.close()
    assert path.read_text(encoding="utf-8") == ",".join(HEADER) + "\n" + row(0).text() + row(1).text() + row(2).text()


def test_a_log_with_its_header_alone_has_no_last_time(tmp_path):
    path = tmp_path / "run.csv"
    LogWriter(path, HEADER, append=False).close()
    assert LogWriter.last_time(path) is None
