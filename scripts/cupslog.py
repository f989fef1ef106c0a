"""A filter's lines as cupsd's error_log holds them, read back as the filter wrote them."""
import re

# cupsd writes a filter's line into its log with one more backslash before each backslash,
# quotation mark and apostrophe; every other character stands as written.
_CUPSD_ESCAPES = re.compile(r"\\([\\\"'])")


def job_texts(log_text, job):
    """What follows "[Job <job>] " on each line of the log, the line's escapes undone, in order."""
    mark = f"[Job {job}] "
    return [_CUPSD_ESCAPES.sub(r"\1", line.split(mark, 1)[1])
            for line in log_text.splitlines() if mark in line]
