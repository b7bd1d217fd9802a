"""Reports of the QenSubmission SDK from Python, on its C interface (ctypes; no compiler needed).

    import qensub

    detection = qensub.Detection(product="Qenvale Antivirus", component="Scanner")
    detection["X-Scan-Technology"] = "scanner"       # a header name, or a DataKey number: detection[8]
    detection["X-Date-Detected"] = datetime.now(timezone.utc)
    detection.apply_control_file("/etc/product/control.xml")
    detection.send()                                  # to qensub-engine; raises qensub.Error

Values are typed from str, int, float, bool, datetime (with a time zone) and bytes, and read back as
the same types. A report is used by one thread at a time.
"""

import ctypes
import datetime as _datetime
import math

from . import _capi

__all__ = ["Error", "SendError", "SendResult", "Report", "Detection", "Sample", "StatPing", "from_bytes",
           "machine_id", "set_state_root", "version"]

_UTC = _datetime.timezone.utc


class Error(Exception):
    """A failure of the C interface: code (a qensub_status number), name ("QENSUB_ERROR_...") and message."""

    def __init__(self, code, message):
        self.code = code
        self.name = _capi.lib.qensub_status_name(code).decode("ascii")
        self.message = message
        super().__init__("%s (%s)" % (message, self.name))


class SendResult:
    """The outcome of a direct send: result (0 delivered, 128, 129, 130, 255), http_status (0 without an
    answer) and retry_interval (seconds, None when the server asked nothing)."""

    def __init__(self, c_result):
        self.result = c_result.result
        self.http_status = c_result.http_status
        self.retry_interval = None if c_result.retry_interval < 0 else c_result.retry_interval

    def __repr__(self):
        return "SendResult(result=%d, http_status=%d, retry_interval=%r)" % (
            self.result, self.http_status, self.retry_interval)


class SendError(Error):
    """A direct send that did not deliver; outcome is its SendResult."""

    def __init__(self, code, message, outcome):
        super().__init__(code, message)
        self.outcome = outcome


def _call(function, *arguments):
    error = _capi.CError()
    status = function(*arguments, ctypes.byref(error))
    if status != _capi.OK:
        raise Error(status, error.message.decode("utf-8", "replace"))


def _utf8(text, what):
    if not isinstance(text, str):
        raise TypeError("%s must be a str, not %s" % (what, type(text).__name__))
    return text.encode("utf-8")


def _name(key):
    # A DataKey number may be given as an int.
    if isinstance(key, int) and not isinstance(key, bool):
        key = str(key)
    return _utf8(key, "a value's name")


def version():
    return _capi.lib.qensub_version().decode("ascii")


def set_state_root(root):
    """Puts the SDK's persistent state below root (None: the built-in paths), for tests and sandboxes."""
    _call(_capi.lib.qensub_set_state_root, None if root is None else _utf8(str(root), "root"))


def machine_id():
    """The machine identity, a canonical UUID text."""
    text = ctypes.c_void_p()
    _call(_capi.lib.qensub_copy_machine_id, ctypes.byref(text))
    return _capi.take_text(text.value)


class Report:
    """A report of the SDK; use Detection, Sample, StatPing or from_bytes."""

    _kind = None

    def __init__(self, product=None, component=None):
        handle = ctypes.c_void_p()
        _call(_capi.lib.qensub_report_create, self._kind,
              None if product is None else _utf8(product, "product"),
              None if component is None else _utf8(component, "component"), ctypes.byref(handle))
        self._handle = handle

    @classmethod
    def _adopt(cls, handle):
        report = cls.__new__(cls)
        report._handle = handle
        return report

    def __del__(self):
        handle = getattr(self, "_handle", None)
        if handle is not None and handle.value:
            _capi.lib.qensub_report_free(handle)
            self._handle = None

    @property
    def uuid(self):
        text = ctypes.c_void_p()
        _call(_capi.lib.qensub_report_copy_uuid, self._handle, ctypes.byref(text))
        return _capi.take_text(text.value)

    def __setitem__(self, key, value):
        name = _name(key)
        lib = _capi.lib
        if isinstance(value, bool):
            _call(lib.qensub_report_set_boolean, self._handle, name, 1 if value else 0)
        elif isinstance(value, int):
            if not -(1 << 63) <= value < (1 << 63):
                raise OverflowError("%d does not fit a 64-bit integer" % value)
            _call(lib.qensub_report_set_integer, self._handle, name, value)
        elif isinstance(value, float):
            _call(lib.qensub_report_set_real, self._handle, name, value)
        elif isinstance(value, str):
            _call(lib.qensub_report_set_text, self._handle, name, value.encode("utf-8"))
        elif isinstance(value, _datetime.datetime):
            if value.tzinfo is None or value.tzinfo.utcoffset(value) is None:
                raise ValueError("a datetime without a time zone names no moment")
            _call(lib.qensub_report_set_date, self._handle, name, value.timestamp())
        elif isinstance(value, (bytes, bytearray, memoryview)):
            data = bytes(value)
            _call(lib.qensub_report_set_bytes, self._handle, name, data, len(data))
        else:
            raise TypeError("a value is a str, int, float, bool, datetime or bytes, not %s" % type(value).__name__)

    def __getitem__(self, key):
        name = _name(key)
        lib = _capi.lib
        kind = ctypes.c_int()
        error = _capi.CError()
        status = lib.qensub_report_get_type(self._handle, name, ctypes.byref(kind), ctypes.byref(error))
        if status == _capi.ERROR_NOT_FOUND:
            raise KeyError(key)
        if status != _capi.OK:
            raise Error(status, error.message.decode("utf-8", "replace"))
        kind = kind.value
        if kind == _capi.TYPE_TEXT:
            text = ctypes.c_void_p()
            _call(lib.qensub_report_get_text, self._handle, name, ctypes.byref(text))
            return _capi.take_text(text.value)
        if kind == _capi.TYPE_INTEGER:
            number = ctypes.c_int64()
            _call(lib.qensub_report_get_integer, self._handle, name, ctypes.byref(number))
            return number.value
        if kind == _capi.TYPE_REAL:
            real = ctypes.c_double()
            _call(lib.qensub_report_get_real, self._handle, name, ctypes.byref(real))
            return real.value
        if kind == _capi.TYPE_BOOLEAN:
            flag = ctypes.c_int()
            _call(lib.qensub_report_get_boolean, self._handle, name, ctypes.byref(flag))
            return bool(flag.value)
        if kind == _capi.TYPE_DATE:
            seconds = ctypes.c_double()
            _call(lib.qensub_report_get_date, self._handle, name, ctypes.byref(seconds))
            return _datetime.datetime.fromtimestamp(seconds.value, tz=_UTC)
        if kind == _capi.TYPE_BYTES:
            block = ctypes.c_void_p()
            size = ctypes.c_size_t()
            _call(lib.qensub_report_get_bytes, self._handle, name, ctypes.byref(block), ctypes.byref(size))
            return _capi.take_bytes(block.value, size.value)
        raise Error(_capi.ERROR_WRONG_TYPE, "'%s' holds a value of a type Python is not given" % key)

    def __delitem__(self, key):
        error = _capi.CError()
        status = _capi.lib.qensub_report_remove(self._handle, _name(key), ctypes.byref(error))
        if status == _capi.ERROR_NOT_FOUND:
            raise KeyError(key)
        if status != _capi.OK:
            raise Error(status, error.message.decode("utf-8", "replace"))

    def __contains__(self, key):
        try:
            self[key]
        except KeyError:
            return False
        return True

    def get(self, key, default=None):
        try:
            return self[key]
        except KeyError:
            return default

    def keys(self):
        """The names of the values (header names of a detection or sample), sorted."""
        names = ctypes.c_void_p()
        _call(_capi.lib.qensub_report_copy_names, self._handle, ctypes.byref(names))
        return _capi.take_names(names.value)

    def __iter__(self):
        return iter(self.keys())

    def __len__(self):
        return len(self.keys())

    def items(self):
        return [(name, self[name]) for name in self.keys()]

    def apply_control_file(self, path):
        """Applies the control file's entry for this report: limits, servers and identity."""
        _call(_capi.lib.qensub_report_apply_control_file, self._handle, _utf8(str(path), "path"))

    def set_server(self, url):
        """The http or https URL the report goes to."""
        _call(_capi.lib.qensub_report_set_server, self._handle, _utf8(url, "url"))

    def to_bytes(self):
        """The binary serialized form that `qensub build` writes."""
        block = ctypes.c_void_p()
        size = ctypes.c_size_t()
        _call(_capi.lib.qensub_report_serialize, self._handle, ctypes.byref(block), ctypes.byref(size))
        return _capi.take_bytes(block.value, size.value)

    @staticmethod
    def from_bytes(data):
        return from_bytes(data)

    def send(self):
        """Hands the report to qensub-engine, which stores and delivers it; raises Error when it cannot."""
        _call(_capi.lib.qensub_report_send_to_engine, self._handle)

    def send_direct(self, timeout=0):
        """Sends the report to its server now (waiting at most timeout seconds, 0: 600) and returns the
        SendResult; raises SendError when the report was not delivered."""
        if not isinstance(timeout, (int, float)) or math.isnan(timeout) or timeout < 0:
            raise ValueError("timeout must be a number of seconds, 0 or more")
        outcome = _capi.CSendResult()
        error = _capi.CError()
        status = _capi.lib.qensub_report_send_direct(self._handle, float(timeout), ctypes.byref(outcome),
                                                     ctypes.byref(error))
        message = error.message.decode("utf-8", "replace")
        if status == _capi.ERROR_SEND:
            raise SendError(status, message, SendResult(outcome))
        if status != _capi.OK:
            raise Error(status, message)
        return SendResult(outcome)

    def __repr__(self):
        return "%s(uuid=%r)" % (type(self).__name__, self.uuid)


class Detection(Report):
    """A DIS detection: one "X-" request header per value. Names are header names or DataKey numbers."""

    _kind = _capi.KIND_DETECTION

    def __init__(self, product, component):
        super().__init__(product, component)


class Sample(Report):
    """A DIS sample: "key: value" body lines. Names are header names or DataKey numbers."""

    _kind = _capi.KIND_SAMPLE

    def __init__(self, product, component):
        super().__init__(product, component)


class StatPing(Report):
    """A statistics ping: the query of a GET request. It needs a "module" value; a bool asks for a
    standard value (True) or leaves it out (False), and ping["*"] = True asks for all of them."""

    _kind = _capi.KIND_STATPING

    def __init__(self):
        super().__init__()


_CLASSES = {_capi.KIND_DETECTION: Detection, _capi.KIND_SAMPLE: Sample, _capi.KIND_STATPING: StatPing}


def from_bytes(data):
    """The report of a serialized form (bytes of a binary or XML property list)."""
    data = bytes(data)
    handle = ctypes.c_void_p()
    _call(_capi.lib.qensub_report_from_bytes, data, len(data), ctypes.byref(handle))
    kind = ctypes.c_int()
    error = _capi.CError()
    _capi.lib.qensub_report_get_kind(handle, ctypes.byref(kind), ctypes.byref(error))
    return _CLASSES[kind.value]._adopt(handle)
