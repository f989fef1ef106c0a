#!/usr/bin/python3
"""Every kind of job the queue takes goes through qmvmon: lp -o raw (text and PDF), bytes CUPS
cannot type, a document-format of application/octet-stream, PCL (also behind a PJL header),
PostScript without its PJL header, CUPS command files, and text and PDF as controls, through a private cupsd with the driver PPD into printer-sim (one
raw job each to a printer that takes its data over the TCP print channel and to a USB printer).

Each case has its own printer-sim behind a wiretap that relays the printer's ports and keeps every
byte sent to them, and its own queue to the wiretap; the jobs of a class run side by side. Each
document carries a marker of its own. A STANDARD printer must get no marker in the clear: the job is
stored with its ticket and completed, or (a command file) refused before anything is sent; both
leave their audit line. A COMPAT printer asked for the pass-through copy: it stores the job as
qmvmon read it, marker and all.
"""
import json
import random
import re
import socket
import threading
import unittest

import test_secure_printing as e2e
from loopback import free_address, socket_uri  # noqa: E402

DONE = "Job completed successfully"
FAILED = "Job failed, use error-policy"
RAW = "application/vnd.cups-raw"
OCTET_STREAM = "application/octet-stream"
COMMAND = "application/vnd.cups-command"
POSTSCRIPT = "application/vnd.cups-postscript"
# Types qmvmon gets as the document was given, no filter before it.
AS_GIVEN = (RAW, OCTET_STREAM, POSTSCRIPT)
# A job without a PageSize option or a PJL paper: the ticket's own default.
UNREAD_PAPER = "自定义"
COMMAND_REFUSED = "job failed, printer commands are not supported by a secure printer, nothing was sent"


class Wiretap:
    """Relays one loopback address's printer ports to a printer on another and keeps what the
    programs sent to each port."""

    PORTS = (9202, 9201, 9100)

    def __init__(self, listen, printer):
        self.listen = listen
        self.printer = printer
        self.sent = {port: bytearray() for port in self.PORTS}
        self._lock = threading.Lock()
        self._servers = [socket.create_server((listen, port)) for port in self.PORTS]
        for server, port in zip(self._servers, self.PORTS):
            threading.Thread(target=self._accept, args=(server, port), daemon=True).start()

    def close(self):
        for server in self._servers:
            server.close()

    def all_sent(self):
        with self._lock:
            return b"".join(bytes(data) for data in self.sent.values())

    def _accept(self, server, port):
        while True:
            try:
                client, _ = server.accept()
            except OSError:
                return
            try:
                upstream = socket.create_connection((self.printer, port), timeout=5)
            except OSError:
                client.close()
                continue
            upstream.settimeout(None)
            ends = [2]
            threading.Thread(target=self._pump, args=(client, upstream, port, ends), daemon=True).start()
            threading.Thread(target=self._pump, args=(upstream, client, None, ends), daemon=True).start()

    def _pump(self, source, sink, port, ends):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                if port is not None:
                    with self._lock:
                        self.sent[port] += data
                sink.sendall(data)
            # A half-close goes on as one: the socket backend ends its data so and reads on.
            sink.shutdown(socket.SHUT_WR)
        except OSError:
            for end in (source, sink):
                try:
                    end.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
        with self._lock:
            ends[0] -= 1
            last = ends[0] == 0
        if last:
            source.close()
            sink.close()


def marker(name):
    return f"QV-MARK-{name}-{random.getrandbits(64):016x}".encode()


def unknown_bytes(seed, mark):
    """Bytes that no mime rule types (cupsd makes them application/octet-stream), marker inside."""
    noise = random.Random(seed).randbytes(6000)
    # No rule looks past the first few kilobytes for anything but text, which this is not.
    return b"\x00\x9f\x03\xfe" + noise[:3000] + mark + noise[3000:]


def documents(folder):
    """(name, lp options, document, marker, the type cupsd takes it as, the ticket's paper, the
    printer's options, whether the queue reaches it through the USB test backend)."""
    cases = []

    def add(name, options, cups_type, make, paper=UNREAD_PAPER, printer=(), usb=False):
        mark = marker(name)
        path = folder / f"{name}.job"
        path.write_bytes(make(mark))
        cases.append((name, options, path, mark, cups_type, paper, printer, usb))

    add("raw_text", ("-o", "raw"), RAW, lambda m: b"A letter sent with -o raw. " + m + b"\n" * 3)
    # A printer of a system older than 2.0.0 takes the data over its TCP print channel (9201).
    add("raw_text_old_printer", ("-o", "raw"), RAW, lambda m: b"Raw to an older printer. " + m + b"\n",
        printer=("--server-version", "server-1.9.9-1"))
    # A USB printer: the mode comes from its device ID, the data goes in-band through the backend.
    add("raw_text_usb", ("-o", "raw"), RAW, lambda m: b"Raw to a USB printer. " + m + b"\n", usb=True)
    add("unknown_bytes", (), OCTET_STREAM, lambda m: unknown_bytes(1, m))
    add("octet_stream", ("-o", "document-format=application/octet-stream"), OCTET_STREAM,
        lambda m: unknown_bytes(2, m))
    add("pcl", (), RAW, lambda m: b"\x1bE\x1b&l26A\x1b(s0p12h10v0s0b3T" + m + b"\r\n\x0c\x1bE")
    add("pjl_pcl", (), RAW,
        lambda m: b"\x1b%-12345X@PJL JOB\r\n@PJL SET PAPER=LETTER\r\n@PJL ENTER LANGUAGE = PCL\r\n\x1bE"
                  + m + b"\x0c\x1bE\x1b%-12345X@PJL EOJ\r\n\x1b%-12345X", "LETTER")
    # A PDF reader looks for the end of the file in its last kilobyte: a line after it is read past.
    add("raw_pdf", ("-o", "raw"), RAW, lambda m: e2e.minimal_pdf() + b"%" + m + b"\n")
    # PostScript in the queue's final format, without the PJL header the driver would put around it.
    add("bare_postscript", ("-o", f"document-format={POSTSCRIPT}"), POSTSCRIPT,
        lambda m: b"%!PS-Adobe-3.0\n%%Title: " + m + b"\n/Courier findfont 12 scalefont setfont\nshowpage\n")
    add("command_file", (), COMMAND, lambda m: b"#CUPS-COMMAND\nPrintSelfTestPage " + m + b"\n")
    add("command_format", ("-o", "document-format=application/vnd.cups-command"), COMMAND,
        lambda m: b"Clean " + m + b"\n")
    # The controls, converted by the standard filters; the driver's PJL header names their paper.
    add("text", (), "text/plain", lambda m: b"A letter with its marker " + m + b"\n" * 20, "A4")
    add("pdf", (), "application/pdf", lambda m: e2e.minimal_pdf() + b"%" + m + b"\n", "A4")
    return cases


class JobFormatsTest(e2e.PrintingThroughCups):
    """One cupsd; per case a printer-sim, its wiretap and a queue."""

    MODE = "STANDARD"

    @classmethod
    def last_filter(cls, conf, qmvmon):
        # The tap of the secure printing test: keeps what qmvmon read, then runs it on the same job.
        return e2e.SecurePrintingTest.last_filter.__func__(cls, conf, qmvmon)

    def captured(self, job):
        return (self.capture / f"job-{job}.in").read_bytes()

    def job_lines(self, job):
        return [line for line in self.log().splitlines() if f"[Job {job}] " in line]

    def run_cases(self):
        runs = []
        for name, options, path, mark, cups_type, paper, printer, usb in documents(self.dir):
            simulator = self.simulator("--mode", self.MODE, *printer)
            tap = Wiretap(free_address(), simulator.address)
            self.addCleanup(tap.close)
            uri = (f"qvusbtest://{tap.listen}:9100/?mod={self.MODE}&psts=ONLINE" if usb
                   else socket_uri(tap.listen))
            queue = self.queue(f"{self.MODE.lower()}_{name}", uri)
            job = self.submit(queue, path, *options)
            device = "USB" if usb else tap.listen
            runs.append((name, path.read_bytes(), mark, cups_type, paper, simulator, tap, queue, device, job))
        for name, document, mark, cups_type, paper, simulator, tap, queue, device, job in runs:
            with self.subTest(name):
                state = self.wait_job(job)
                self.assertIn(f"[Job {job}] File of type {cups_type} queued by ", self.log())
                # The filters cupsd chose: qmvmon, and nothing that goes past it to the backend.
                filters = "\n".join(line for line in self.job_lines(job) if re.search(r" \(\S+ to \S+, cost ", line))
                self.assertRegex(filters, r"\] qmvmon \(\S+ to printer/\S+, cost -?\d+\)", filters)
                self.assertNotRegex(filters, r"\] (-|commandtops) \(application/vnd\.cups-(raw|command) to ", filters)
                audit = self.audit_record(job)
                if cups_type == COMMAND:
                    self.assert_refused(state, audit, tap, simulator, job)
                    continue
                sent = self.captured(job)
                if cups_type in AS_GIVEN:
                    # Given to qmvmon as it is, not converted.
                    self.assertEqual(sent, document)
                    self.assertIn(mark, sent)
                self.assertTrue(state.startswith("completed"), f"{state}\n{self.log_tail()}")
                self.assertEqual((audit["result"], audit["jobInfo"], audit["deviceName"], audit["deviceIp"]),
                                 (DONE, "", queue, device))
                self.assert_printed(simulator, tap, job, sent, mark, paper)

    def assert_refused(self, state, audit, tap, simulator, job):
        """Refused before anything was sent: no byte reached the printer, the job stopped with the
        reason as its message, and the audit line says so."""
        self.assertTrue(state.startswith("processing-stopped"), f"{state}\n{self.log_tail()}")
        self.assertEqual((audit["result"], audit["jobInfo"]), (FAILED, COMMAND_REFUSED))
        self.assertIn(f"[Job {job}] {COMMAND_REFUSED}", self.log())
        self.assertEqual(tap.all_sent(), b"")
        self.assertEqual(simulator.calls(), [])

    def assert_printed(self, simulator, tap, job, sent, mark, paper):
        stored, data = self.stored_job(simulator, job)
        self.assertEqual((len(data), e2e.sha256(data)), (len(sent), e2e.sha256(sent)))
        record = json.loads(stored.with_suffix(".json").read_text())
        self.assertEqual((record["state"], record["mode"]), ("completed", "STANDARD"), record)
        print_port = record["port"]
        e2e.run("xmllint", "--noout", stored.with_suffix(".xml"))
        self.assertIn(f"<PaperSize>{paper}</PaperSize>", stored.with_suffix(".xml").read_text())
        self.assertNotIn(mark, tap.all_sent())
        # The wire carried the job: frames on its print port (in-band 9100, or 9201), nothing plain.
        self.assertGreater(len(tap.sent[print_port]), len(sent))
        self.assertNotIn("plainJob", [c["method"] for c in simulator.calls()])

    def test_every_kind_of_job_is_printed_securely_or_refused(self):
        self.run_cases()


class CompatJobFormatsTest(JobFormatsTest):
    """A COMPAT printer asked for the job in the clear: each job it stores is what qmvmon read."""

    MODE = "COMPAT"

    def assert_printed(self, simulator, tap, job, sent, mark, paper):
        stored = e2e.wait_until(lambda: simulator.job_files("prn"), 10, "the plain job")
        self.assertEqual(len(stored), 1)
        self.assertEqual(stored[0].read_bytes(), sent)
        self.assertEqual(simulator.job_files("xml"), [])
        self.assertEqual(bytes(tap.sent[9100]), sent)
        methods = [c["method"] for c in simulator.calls()]
        self.assertIn("plainJob", methods)
        for rpc in ("requestPrint", "submitJobData", "finishJobData"):
            self.assertNotIn(rpc, methods)


if __name__ == "__main__":
    e2e.main()
