"""An independent peer for the C++ services: Debian's python3-thrift with code generated from
the same IDL files, over plain TCP with the binary and multiplexed protocols.

    service_peer.py client <gen-py dir> <port>   calls every method of every service
    service_peer.py server <gen-py dir>          serves every service on one connection; prints
                                                 "port <n>" once it listens

Both sides echo generically: a call sets the method's request field; the answer carries, for each
field present in the request, the response field of the same id with resultCode 1000 + id, and
(from this server) resultMessage "<Service>.<method>".
"""

import sys

sys.path.insert(0, sys.argv[2])

import importlib  # noqa: E402

from thrift.protocol import TBinaryProtocol, TMultiplexedProtocol  # noqa: E402
from thrift.protocol.TProtocol import TProtocolException  # noqa: E402
from thrift.Thrift import TType  # noqa: E402
from thrift.TMultiplexedProcessor import TMultiplexedProcessor  # noqa: E402
from thrift.transport import TSocket, TTransport  # noqa: E402

from Model.ttypes import RequestContext, ResponseContext  # noqa: E402

ECHO_BASE = 1000
TIMEOUT_MS = 20000

# (IDL package, service, multiplexed name)
SERVICES = [
    ("User", "UserServer", "UserService"),
    ("Security", "SecurityServer", "SecurityService"),
    ("Log", "LogServer", "LogService"),
    ("Log", "LoggerServer", "LoggerService"),
    ("Proxy", "ProxyServer", "ProxyService"),
    ("Factory", "FactoryServer", "FactoryService"),
    ("Scan", "ScanServer", "ScanService"),
    ("Device", "DeviceServer", "DeviceService"),
    ("Print", "PrintServer", "PrintService"),
    ("PrintManagement", "PrintManagementServer", "PrintManagementService"),
    ("System", "SystemServer", "SystemService"),
]


def service_module(package, service):
    return importlib.import_module(package + "." + service)


def own_methods(module):
    """The service's own methods in IDL order (an extended service's are not repeated)."""
    return [name for name, value in vars(module.Iface).items() if callable(value) and not name.startswith("_")]


def field_spec(envelope, name):
    for spec in envelope.thrift_spec:
        if spec is not None and spec[2] == name:
            return spec
    raise KeyError(name)


def filled(cls):
    """An instance with every field set, so that the C++ reader meets each type it must read."""
    values = {}
    for spec in cls.thrift_spec:
        if spec is None:
            continue
        ttype, name, type_args = spec[1], spec[2], spec[3]
        if ttype == TType.STRING:
            values[name] = b"\x00\x01" if type_args == "BINARY" else "text-" + name
        elif ttype in (TType.BYTE, TType.I16, TType.I32, TType.I64):
            values[name] = 3
        elif ttype == TType.BOOL:
            values[name] = True
        elif ttype == TType.DOUBLE:
            values[name] = 1.5
        elif ttype == TType.LIST:
            values[name] = []
        elif ttype == TType.SET:
            values[name] = set()
        elif ttype == TType.MAP:
            values[name] = {}
        elif ttype == TType.STRUCT:
            values[name] = filled(type_args[0])
        else:
            raise TypeError("unexpected field type %d in %s" % (ttype, cls.__name__))
    return cls(**values)


def present(envelope):
    return [spec for spec in type(envelope).thrift_spec if spec is not None and getattr(envelope, spec[2]) is not None]


def run_client(port):
    socket = TSocket.TSocket("127.0.0.1", port)
    socket.setTimeout(TIMEOUT_MS)
    transport = TTransport.TBufferedTransport(socket)
    protocol = TBinaryProtocol.TBinaryProtocol(transport)
    transport.open()
    calls = 0
    failures = []
    for package, service, multiplexed_name in SERVICES:
        module = service_module(package, service)
        client = module.Client(TMultiplexedProtocol.TMultiplexedProtocol(protocol, multiplexed_name))
        for method in own_methods(module):
            spec = field_spec(RequestContext, method + "Args")
            request = RequestContext(**{spec[2]: filled(spec[3][0])})
            response = getattr(client, method)(request)
            calls += 1
            fields = [(s[0], getattr(response, s[2]).resultCode) for s in present(response)]
            if fields != [(spec[0], ECHO_BASE + spec[0])]:
                failures.append("%s.%s: answered %r" % (service, method, fields))
    transport.close()
    for failure in failures:
        print(failure)
    print("%d calls" % calls)
    return 1 if failures else 0


class EchoHandler:
    def __init__(self, service):
        self._service = service

    def __getattr__(self, method):
        def answer(request):
            response = ResponseContext()
            for spec in present(request):
                response_spec = ResponseContext.thrift_spec[spec[0]]
                member = response_spec[3][0](resultCode=ECHO_BASE + spec[0],
                                             resultMessage="%s.%s" % (self._service, method))
                setattr(response, response_spec[2], member)
            return response

        return answer


def run_server():
    processor = TMultiplexedProcessor()
    for package, service, multiplexed_name in SERVICES:
        module = service_module(package, service)
        processor.registerProcessor(multiplexed_name, module.Processor(EchoHandler(service)))
    listener = TSocket.TServerSocket(host="127.0.0.1", port=0)
    listener.listen()
    listener.handle.settimeout(TIMEOUT_MS / 1000)
    print("port %d" % listener.handle.getsockname()[1], flush=True)
    client = listener.accept()
    client.setTimeout(TIMEOUT_MS)
    transport = TTransport.TBufferedTransport(client)
    protocol = TBinaryProtocol.TBinaryProtocol(transport)
    served = 0
    try:
        while True:
            processor.process(protocol, protocol)
            served += 1
    except (TTransport.TTransportException, TProtocolException, EOFError):
        pass
    transport.close()
    listener.close()
    print("%d calls served" % served, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(run_client(int(sys.argv[3])) if sys.argv[1] == "client" else run_server())
