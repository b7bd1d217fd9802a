"""The C interface (QenSubmission/qensub.h) through ctypes: the library, its types and its functions.

The library is the file QENSUB_LIBRARY names, else libQenSubmission.so.0 from the loader's path.
"""

import ctypes
import os

OK = 0
ERROR_WRONG_TYPE = 3
ERROR_NOT_FOUND = 4
ERROR_SEND = 9

KIND_DETECTION = 1
KIND_SAMPLE = 2
KIND_STATPING = 3

TYPE_TEXT = 1
TYPE_INTEGER = 2
TYPE_REAL = 3
TYPE_BOOLEAN = 4
TYPE_DATE = 5
TYPE_BYTES = 6
TYPE_OTHER = 7


class CError(ctypes.Structure):
    _fields_ = [("code", ctypes.c_int), ("message", ctypes.c_char * 256)]


class CSendResult(ctypes.Structure):
    _fields_ = [("result", ctypes.c_int), ("http_status", ctypes.c_int), ("retry_interval", ctypes.c_int)]


lib = ctypes.CDLL(os.environ.get("QENSUB_LIBRARY") or "libQenSubmission.so.0")

_report = ctypes.c_void_p
_text = ctypes.c_char_p
_error = ctypes.POINTER(CError)
_out_pointer = ctypes.POINTER(ctypes.c_void_p)
_out_size = ctypes.POINTER(ctypes.c_size_t)

_SIGNATURES = {
    "qensub_version": (_text, []),
    "qensub_status_name": (_text, [ctypes.c_int]),
    "qensub_free": (None, [ctypes.c_void_p]),
    "qensub_set_state_root": (ctypes.c_int, [_text, _error]),
    "qensub_copy_machine_id": (ctypes.c_int, [_out_pointer, _error]),
    "qensub_report_create": (ctypes.c_int, [ctypes.c_int, _text, _text, _out_pointer, _error]),
    "qensub_report_free": (None, [_report]),
    "qensub_report_get_kind": (ctypes.c_int, [_report, ctypes.POINTER(ctypes.c_int), _error]),
    "qensub_report_copy_uuid": (ctypes.c_int, [_report, _out_pointer, _error]),
    "qensub_report_set_text": (ctypes.c_int, [_report, _text, _text, _error]),
    "qensub_report_set_integer": (ctypes.c_int, [_report, _text, ctypes.c_int64, _error]),
    "qensub_report_set_real": (ctypes.c_int, [_report, _text, ctypes.c_double, _error]),
    "qensub_report_set_boolean": (ctypes.c_int, [_report, _text, ctypes.c_int, _error]),
    "qensub_report_set_date": (ctypes.c_int, [_report, _text, ctypes.c_double, _error]),
    "qensub_report_set_bytes": (ctypes.c_int, [_report, _text, ctypes.c_char_p, ctypes.c_size_t, _error]),
    "qensub_report_remove": (ctypes.c_int, [_report, _text, _error]),
    "qensub_report_get_type": (ctypes.c_int, [_report, _text, ctypes.POINTER(ctypes.c_int), _error]),
    "qensub_report_get_text": (ctypes.c_int, [_report, _text, _out_pointer, _error]),
    "qensub_report_get_integer": (ctypes.c_int, [_report, _text, ctypes.POINTER(ctypes.c_int64), _error]),
    "qensub_report_get_real": (ctypes.c_int, [_report, _text, ctypes.POINTER(ctypes.c_double), _error]),
    "qensub_report_get_boolean": (ctypes.c_int, [_report, _text, ctypes.POINTER(ctypes.c_int), _error]),
    "qensub_report_get_date": (ctypes.c_int, [_report, _text, ctypes.POINTER(ctypes.c_double), _error]),
    "qensub_report_get_bytes": (ctypes.c_int, [_report, _text, _out_pointer, _out_size, _error]),
    "qensub_report_copy_names": (ctypes.c_int, [_report, _out_pointer, _error]),
    "qensub_report_apply_control_file": (ctypes.c_int, [_report, _text, _error]),
    "qensub_report_set_server": (ctypes.c_int, [_report, _text, _error]),
    "qensub_report_serialize": (ctypes.c_int, [_report, _out_pointer, _out_size, _error]),
    "qensub_report_from_bytes": (ctypes.c_int, [ctypes.c_char_p, ctypes.c_size_t, _out_pointer, _error]),
    "qensub_report_send_to_engine": (ctypes.c_int, [_report, _error]),
    "qensub_report_send_direct": (ctypes.c_int, [_report, ctypes.c_double, ctypes.POINTER(CSendResult), _error]),
}

for _name, (_restype, _argtypes) in _SIGNATURES.items():
    _function = getattr(lib, _name)
    _function.restype = _restype
    _function.argtypes = _argtypes


def take_bytes(pointer, size):
    """The bytes of a block the library handed out, which is freed."""
    try:
        return ctypes.string_at(pointer, size) if pointer else b""
    finally:
        lib.qensub_free(pointer)


def take_text(pointer):
    """The UTF-8 text of a NUL-terminated block the library handed out, which is freed."""
    try:
        return ctypes.string_at(pointer).decode("utf-8")
    finally:
        lib.qensub_free(pointer)


def take_names(pointer):
    """The names of a block of NUL-terminated strings ended by an empty one, which is freed."""
    try:
        names = []
        offset = 0
        while True:
            name = ctypes.string_at(pointer + offset)
            if not name:
                return names
            names.append(name.decode("utf-8"))
            offset += len(name) + 1
    finally:
        lib.qensub_free(pointer)
