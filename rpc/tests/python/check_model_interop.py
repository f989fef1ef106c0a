#!/usr/bin/python3
"""Checks the C++ model against Python's Thrift library, both generated from the same IDL.

1. Python writes every structure with every field set; the C++ tool reads each and writes it
   back; Python reads the C++ bytes and must find the same values, in the same bytes.
2. The C++ tool writes structures that it built itself; Python reads them and checks each field
   against the values listed here.

usage: check_model_interop.py MODEL_INTEROP_TOOL GEN_PY_DIR
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import model_fixtures  # noqa: E402


class Checker:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, what, condition, detail=''):
        if condition:
            self.passed += 1
        else:
            self.failed += 1
            print('FAIL: %s %s' % (what, detail))


def check_echo(checker, model, tool, work):
    in_dir = os.path.join(work, 'python')
    out_dir = os.path.join(work, 'echo')
    originals = model_fixtures.write_fixtures(model, in_dir)
    subprocess.run([tool, 'echo', in_dir, out_dir], check=True)
    classes = model_fixtures.structure_classes(model)
    for name, original in sorted(originals.items()):
        path = os.path.join(out_dir, name + '.bin')
        checker.check(name + ' echoed', os.path.exists(path))
        if not os.path.exists(path):
            continue
        with open(path, 'rb') as f:
            echoed = f.read()
        with open(os.path.join(in_dir, name + '.bin'), 'rb') as f:
            sent = f.read()
        checker.check(name + ' same bytes', echoed == sent)
        back = model_fixtures.deserialize(classes[name], echoed)
        checker.check(name + ' same values', back == original, '\n  sent %r\n  got  %r' % (original, back))


def check_cpp_cases(checker, model, tool, work):
    out_dir = os.path.join(work, 'cpp')
    subprocess.run([tool, 'write', out_dir], check=True)
    M = model

    def load(case, cls):
        with open(os.path.join(out_dir, case + '.bin'), 'rb') as f:
            return model_fixtures.deserialize(cls, f.read())

    login = load('LoginArgs.emptyDomain', M.LoginArgs)
    checker.check('login account', login.account == 'defaultUser')
    checker.check('login empty password', login.password == '')
    checker.check('login empty domain is present', login.domain == '')
    checker.check('login context absent', login.context is None)

    version = load('GetVersionResponse.twoModules', M.GetVersionResponse)
    checker.check('version result', version.resultCode == M.ResultCode.CODE_SUCCESS)
    checker.check('version map', version.version == {M.ModuleType.SERVER: 'Server-2.1.3-45',
                                                     M.ModuleType.API: '2.0.0'}, repr(version.version))
    checker.check('version message absent', version.resultMessage is None)

    status = load('GetPrinterStatusResponse.alerts', M.GetPrinterStatusResponse)
    checker.check('printer state', status.printerStatus == M.PrinterStatus.CRITICAL_ALERT_ACTIVE)
    checker.check('printer errors in order with repeats',
                  status.printerErrorCode == [M.PrinterError.NOPAPER, M.PrinterError.JAMMED, 256,
                                              M.PrinterError.NOPAPER], repr(status.printerErrorCode))
    checker.check('custom errors', status.customPrinterError == '100201,100305')

    block = load('SubmitJobDataArgs.allByteValues', M.SubmitJobDataArgs)
    checker.check('block token and job', (block.token, block.jobID) == ('tok', '42'))
    checker.check('block index above 32 bits', block.index == 4294967296)
    checker.check('block bytes', block.blockData == bytes(range(256)))
    checker.check('block context absent', block.context is None)

    upgrade = load('UpgradeArgs.lastBlock', M.UpgradeArgs)
    checker.check('upgrade unnamed module', upgrade.type == 7)
    checker.check('upgrade negative index', upgrade.index == -1)
    checker.check('upgrade last block', upgrade.hasNextBlock is False)
    checker.check('upgrade empty block', upgrade.blockData == b'')

    upgraded = load('UpgradeResponse.jodID', M.UpgradeResponse)
    checker.check('upgrade reply code', upgraded.resultCode == M.ResultCode.CODE_USER_INVALID)
    checker.check('upgrade reply jodID', upgraded.jodID == 'job-7')
    checker.check('upgrade reply offset', upgraded.dataOffset == -5)

    factory = load('FactoryFunctionArgs.emptyBlock', M.FactoryFunctionArgs)
    checker.check('factory function', factory.functionName == 'getVersion')
    checker.check('factory UTF-8 parameters', factory.inputParam == '{"getVersion":"打印"}')
    checker.check('factory empty block is present', factory.inputParamData == b'')

    request = load('RequestContext.loginAndTime', M.RequestContext)
    checker.check('envelope login', request.loginArgs is not None and request.loginArgs.account == 'defaultUser')
    checker.check('envelope time', request.getTimeArgs is not None and request.getTimeArgs.token == 't')
    others = [spec[2] for spec in M.RequestContext.thrift_spec
              if spec is not None and spec[2] not in ('loginArgs', 'getTimeArgs')]
    checker.check('envelope carries nothing else', all(getattr(request, name) is None for name in others))

    reply = load('ResponseContext.jobStatus', M.ResponseContext)
    job = reply.getJobStatusResponse
    checker.check('reply job status', job is not None and job.jobStatus == M.JobStatus.CANCELING)
    checker.check('reply job code', job is not None and job.resultCode == M.ResultCode.CODE_PRINT_JOBNOTFOUND)

    cancel = load('CancelPrintArgs.userCancel', M.CancelPrintArgs)
    checker.check('cancel reason', cancel.reason == M.CancelReason.USERCANCEL)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    tool, gen_py = sys.argv[1], sys.argv[2]
    model = model_fixtures.load_model(gen_py)
    checker = Checker()
    with tempfile.TemporaryDirectory() as work:
        check_echo(checker, model, tool, work)
        check_cpp_cases(checker, model, tool, work)
    print('%d passed, %d failed' % (checker.passed, checker.failed))
    return 1 if checker.failed else 0


if __name__ == '__main__':
    sys.exit(main())
