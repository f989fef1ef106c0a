"""Fully populated model structures, built from the Python code that Thrift generates from the
same IDL, so that the C++ side can be checked against an independent implementation.

Every field of every structure is set, optional ones included, with values that show faults:
UTF-8 text, binaries with zero and high bytes, i64 values beyond 32 bits and negative, enum
values with and without a name, repeated list entries.
"""

import os
import sys

from thrift.Thrift import TType
from thrift.protocol import TBinaryProtocol
from thrift.transport import TTransport


def load_model(gen_py_dir):
    sys.path.insert(0, gen_py_dir)
    import Model.ttypes  # noqa: E402  (generated at build time)
    return Model.ttypes


def structure_classes(model):
    """Every structure of the model, by name."""
    # The generated module deletes its own list of structures once loaded.
    return {name: cls for name, cls in vars(model).items()
            if isinstance(cls, type) and getattr(cls, 'thrift_spec', None) is not None}


def _value(ttype, type_args, owner, name, fid):
    if ttype == TType.STRING:
        if type_args == 'BINARY':
            return bytes([0x00, 0x01, 0x7F, 0x80, 0xFF, 0x00]) + name.encode('ascii')
        return '%s.%s-打印' % (owner, name)
    if ttype == TType.I32:
        # resultCode gets a named code the callers act on; other enum fields an unnamed value.
        return 30002 if name == 'resultCode' else 6 + fid
    if ttype == TType.I64:
        return (1 << 33) + fid if fid % 2 == 0 else -(1 << 40) - fid
    if ttype == TType.BOOL:
        return True
    if ttype == TType.LIST:
        elem_type = type_args[0]
        assert elem_type == TType.I32, 'only lists of enums in the model'
        return [2, 0, 7, 2, 256]
    if ttype == TType.MAP:
        assert type_args[0] == TType.I32 and type_args[2] == TType.STRING
        # Ascending keys: the C++ side writes a std::map in key order.
        return {0: 'Server-2.1.3-45', 1: 'fw-1.0', 2: '2.0.0'}
    if ttype == TType.STRUCT:
        return populate(type_args[0])
    raise AssertionError('no sample for type %d' % ttype)


def populate(cls):
    obj = cls()
    for spec in cls.thrift_spec:
        if spec is None:
            continue
        fid, ttype, name, type_args, _default = spec
        setattr(obj, name, _value(ttype, type_args, cls.__name__, name, fid))
    return obj


def serialize(obj):
    buf = TTransport.TMemoryBuffer()
    obj.write(TBinaryProtocol.TBinaryProtocol(buf))
    return buf.getvalue()


def deserialize(cls, data):
    obj = cls()
    obj.read(TBinaryProtocol.TBinaryProtocol(TTransport.TMemoryBuffer(data)))
    return obj


def write_fixtures(model, out_dir):
    """Writes <Structure>.bin for every structure; returns {name: object}."""
    os.makedirs(out_dir, exist_ok=True)
    written = {}
    for name, cls in sorted(structure_classes(model).items()):
        obj = populate(cls)
        with open(os.path.join(out_dir, name + '.bin'), 'wb') as f:
            f.write(serialize(obj))
        written[name] = obj
    return written


if __name__ == '__main__':
    if len(sys.argv) != 3:
        sys.exit('usage: model_fixtures.py GEN_PY_DIR OUT_DIR')
    write_fixtures(load_model(sys.argv[1]), sys.argv[2])
