#!/usr/bin/env python3
"""The event translator's conversion table, worked out independently with Python's own tools.

Prints one tab-separated line per case: every sample parameter (of every value type) against every
coercion (0 to 15) and a set of attribute bit sets. Columns:

  name  type  input-hex  coercion  attributes  value  port  reports

"value" is what is stored under the mapping's key, "port" what is stored under the key of a second
mapping of the same parameter ID: "nothing", "string:HEX" (UTF-8), "data:HEX" or "number:TYPE:VALUE"
(TYPE a CFNumber type name, VALUE a decimal integer or a Python float repr). "reports" counts the
failure reports the case makes. Addresses come from socket.inet_ntop, dates from
email.utils.formatdate (day of the month without a leading zero), base64 from the base64 module and
UTF-16/UTF-32 from codecs.
"""
import base64
import codecs
import email.utils
import math
import re
import socket
import struct
import sys

LITTLE = sys.byteorder == "little"
UTF16_HOST = "utf-16-le" if LITTLE else "utf-16-be"
BOM_HOST = codecs.BOM_UTF16_LE if LITTLE else codecs.BOM_UTF16_BE

BASE64, UTF16, BOM = 0x1, 0x10, 0x1000
ATTRIBUTE_SETS = [0, 0x2, BASE64, UTF16, BASE64 | UTF16, UTF16 | BOM]
SINCE_1970_TO_2001 = 978307200.0

NOTHING = "nothing"


def string(text):
    return "string:" + text.encode("utf-8").hex()


def data(raw):
    return "data:" + raw.hex()


def number(cf_type, value):
    return "number:%s:%s" % (cf_type, repr(value) if isinstance(value, float) else str(value))


def b64(raw):
    return string(base64.b64encode(raw).decode("ascii")) if raw else NOTHING


# --- samples: (name, type code, raw bytes of the parameter) ---

def sockaddr_in(address, port):
    return struct.pack("=H", socket.AF_INET) + struct.pack("!H", port) + socket.inet_pton(
        socket.AF_INET, address) + bytes(8)


def sockaddr_in6(address, port):
    return (struct.pack("=H", socket.AF_INET6) + struct.pack("!H", port) + bytes(4) +
            socket.inet_pton(socket.AF_INET6, address) + bytes(4))


def wide(units):
    return b"".join(struct.pack("<I", u) for u in units)


def wide_text(text):
    return codecs.encode(text, "utf-32-le")


SAMPLES = [
    ("bytes-ipv4", 0, sockaddr_in("192.0.2.7", 443)),
    ("bytes-ipv6", 0, sockaddr_in6("2001:db8::85a3:1", 8443)),
    ("bytes-ipv6-mapped", 0, sockaddr_in6("::ffff:198.51.100.9", 65535)),
    ("bytes-ipv6-truncated", 0, sockaddr_in6("2001:db8::1", 80)[:20]),
    ("bytes-ipv4-truncated", 0, sockaddr_in("10.0.0.1", 80)[:15]),
    ("bytes-unix", 0, struct.pack("=H", socket.AF_UNIX) + b"/tmp/s\0"),
    ("bytes-utf8", 0, "h\u00e9llo w\u00f6rld".encode("utf-8")),
    ("bytes-not-utf8", 0, b"\xff\xfe\x00\x01\x80\x81\x82\x83\x84"),
    ("bytes-surrogate", 0, b"\xed\xa0\x80\xed\xb0\x80xyz"),
    ("bytes-one", 0, b"\x07"),
    ("bytes-three", 0, b"\x01\x02\x03"),
    ("bytes-seven", 0, b"\x10\x20\x30\x40\x50\x60\x70"),
    ("bytes-empty", 0, b""),
    ("utf8-123abc", 1, b"123abc"),
    ("utf8-2.5", 1, b"2.5"),
    ("utf8-negative", 1, b"-7"),
    ("utf8-spaces", 1, b" \t 42x"),
    ("utf8-overflow", 1, b"99999999999999999999"),
    ("utf8-negative-overflow", 1, b"-99999999999999999999"),
    ("utf8-exponent", 1, b"1.5e3rest"),
    ("utf8-accents", 1, "h\u00e9llo \U0001D11E".encode("utf-8")),
    ("utf8-empty", 1, b""),
    ("utf8-invalid", 1, b"ab\xc3("),
    ("utf8-surrogate", 1, b"\xed\xa0\x80"),
    ("utf8-overlong", 1, b"\xc0\xaf"),
    ("utf8-above-max", 1, b"\xf4\x90\x80\x80"),
    ("wide-70000x", 2, wide_text("70000x")),
    ("wide-2.5", 2, wide_text("2.5")),
    ("wide-negative", 2, wide_text("-12")),
    ("wide-astral", 2, wide_text("ab\U0001D11Ed")),
    ("wide-empty", 2, b""),
    ("wide-surrogate", 2, wide([0x61, 0xD800, 0x62])),
    ("wide-above-max", 2, wide([0x31, 0x110000])),
    ("int32-42", 3, struct.pack("=i", 42)),
    ("int32-minus-one", 3, struct.pack("=i", -1)),
    ("int32-70000", 3, struct.pack("=i", 70000)),
    ("int32-min", 3, struct.pack("=i", -2 ** 31)),
    ("int32-short", 3, b"\x01\x02"),
    ("int64-1e9", 4, struct.pack("=q", 1000000000)),
    ("int64-70000", 4, struct.pack("=q", 70000)),
    ("int64-minus-one", 4, struct.pack("=q", -1)),
    ("int64-two-pow-33", 4, struct.pack("=q", 2 ** 33 + 5)),
    ("int64-zero", 4, struct.pack("=q", 0)),
    ("int64-2001", 4, struct.pack("=q", 978307200)),
    ("int64-leap-day", 4, struct.pack("=q", 1709210096)),
    ("int64-min", 4, struct.pack("=q", -2 ** 63)),
    ("int64-short", 4, b"\x01\x02\x03"),
    ("double-2.5", 5, struct.pack("=d", 2.5)),
    ("double-nan", 5, struct.pack("=d", math.nan)),
    ("double-infinity", 5, struct.pack("=d", math.inf)),
    ("double-minus-infinity", 5, struct.pack("=d", -math.inf)),
    ("double-short", 5, b"\x00\x00\x00\x40"),
    ("type-6", 6, b"\x01\x02\x03\x04\x05\x06\x07\x08"),
]

# --- C library number parsing, modelled on its documented grammar ---

C_SPACE = b" \t\n\v\f\r"
INTEGER = re.compile(rb"[ \t\n\v\f\r]*([+-]?)([0-9]+)")
REAL = re.compile(rb"[ \t\n\v\f\r]*([+-]?(?:[0-9]+\.?[0-9]*(?:[eE][+-]?[0-9]+)?|\.[0-9]+(?:[eE][+-]?[0-9]+)?"
                  rb"|(?i:inf(?:inity)?|nan)))")
U64, I64_MIN, I64_MAX = 2 ** 64, -2 ** 63, 2 ** 63 - 1


def signed64(value):
    value %= U64
    return value - U64 if value > I64_MAX else value


def strtoul(text):  # unsigned long / unsigned long long (64 bits), as a signed 64-bit value
    m = INTEGER.match(text)
    if not m:
        return 0
    magnitude = int(m.group(2))
    if magnitude > U64 - 1:
        return -1  # ULONG_MAX
    return signed64(-magnitude if m.group(1) == b"-" else magnitude)


def strtol(text):
    m = INTEGER.match(text)
    if not m:
        return 0
    value = int(m.group(2)) * (-1 if m.group(1) == b"-" else 1)
    return max(I64_MIN, min(I64_MAX, value))


def strtod(text):
    m = REAL.match(text)
    return float(m.group(1)) if m else 0.0


def float32(value):
    return struct.unpack("=f", struct.pack("=f", value))[0]


def narrow(units):
    """Wide text as the bytes a C parser sees: ASCII stays, everything else reads as no digit."""
    return bytes(u if u < 0x80 else 0x7F for u in units)


# --- the conversion table ---

def address_and_port(raw):
    if len(raw) < 2:
        return None
    family = struct.unpack("=H", raw[:2])[0]
    if family == socket.AF_INET and len(raw) >= 16:
        return socket.inet_ntop(socket.AF_INET, raw[4:8]), struct.unpack("!H", raw[2:4])[0]
    if family == socket.AF_INET6 and len(raw) >= 28:
        return socket.inet_ntop(socket.AF_INET6, raw[8:24]), struct.unpack("!H", raw[2:4])[0]
    return None


def first(raw, fmt):
    size = struct.calcsize(fmt)
    return struct.unpack(fmt, raw[:size])[0] if len(raw) >= size else None


def bytes_cell(raw, coercion, attributes):
    """(value, port, reports) for a bytes parameter."""
    if not raw:
        return NOTHING, NOTHING, 0  # a parameter without bytes cannot be read
    if coercion in (0, 2):
        return data(raw), NOTHING, 0
    if coercion == 1:
        if attributes & BASE64:
            return b64(raw), NOTHING, 0
        if attributes & UTF16:
            return NOTHING, NOTHING, 1
        try:
            return string(raw.decode("utf-8")), NOTHING, 0
        except UnicodeDecodeError:
            return NOTHING, NOTHING, 0
    readers = {3: ("=H", None), 14: ("=H", None), 4: ("=h", "SInt16"), 5: ("=i", "SInt32"), 6: ("=i", "SInt32"),
               7: ("=q", "SInt64"), 8: ("=q", "SInt64"), 9: ("=f", "Float"), 10: ("=d", "Double")}
    if coercion in readers:
        fmt, cf_type = readers[coercion]
        value = first(raw, fmt)
        if value is None:
            return NOTHING, NOTHING, 0
        return (string(str(value)) if cf_type is None else number(cf_type, value)), NOTHING, 0
    if coercion in (12, 13):
        found = address_and_port(raw)
        if found is None:
            return NOTHING, NOTHING, 0
        port = string(str(found[1])) if coercion == 12 else NOTHING
        return string(found[0]), port, 0
    return NOTHING, NOTHING, 0


def valid_utf8(raw):
    try:
        raw.decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False


def utf8_cell(raw, coercion, attributes):
    if coercion in (0, 1, 13, 14):
        if attributes & UTF16:
            if not raw or not valid_utf8(raw):
                return NOTHING
            return b64(raw.decode("utf-8").encode(UTF16_HOST))
        if attributes & BASE64:
            return b64(raw)
        return string(raw.decode("utf-8")) if valid_utf8(raw) else NOTHING
    if coercion == 2:
        if attributes & UTF16:
            if not raw or not valid_utf8(raw):
                return NOTHING
            return data((BOM_HOST if attributes & BOM else b"") + raw.decode("utf-8").encode(UTF16_HOST))
        return data(raw)
    numbers = {3: ("Long", strtoul), 5: ("Long", strtoul), 4: ("Long", strtol), 6: ("Long", strtol),
               7: ("LongLong", strtoul), 8: ("LongLong", strtol),
               9: ("Float", lambda t: float32(strtod(t))), 10: ("Double", strtod)}
    if coercion in numbers:
        cf_type, parse = numbers[coercion]
        return number(cf_type, parse(raw))
    return NOTHING


def wide_cell(raw, coercion, attributes):
    units = list(struct.unpack("<%dI" % (len(raw) // 4), raw))
    if coercion in (0, 1, 13, 14):
        if any(u > 0x10FFFF or 0xD800 <= u <= 0xDFFF for u in units):
            return NOTHING
        if attributes & (BASE64 | UTF16):
            return b64(raw)
        return string(codecs.decode(raw, "utf-32-le"))
    text = narrow(units)
    numbers = {3: ("Long", strtoul), 5: ("Long", strtoul), 4: ("Long", strtol), 6: ("Long", strtol),
               7: ("LongLong", strtoul), 8: ("LongLong", strtoul),  # unsigned for both, as the table says
               9: ("Float", lambda t: float32(strtod(t))), 10: ("Double", strtod)}
    if coercion in numbers:
        cf_type, parse = numbers[coercion]
        return number(cf_type, parse(text))
    return NOTHING


def internet_time(since_1970):
    text = email.utils.formatdate(since_1970, usegmt=True)
    return re.sub(r"^(\w{3}, )0", r"\1", text)


def integer_cell(value, is64, coercion):
    low32 = signed64(value) & 0xFFFFFFFF
    low32_signed = low32 - 2 ** 32 if low32 >= 2 ** 31 else low32
    if coercion == 0:
        return number("SInt64", value) if is64 else number("SInt32", value)
    if coercion == 1:
        return string(str(value))
    if coercion in (3, 14):
        return string(str(value & 0xFFFF))
    if coercion in (4, 6):
        return number("SInt32", low32_signed)
    if coercion == 5:
        return string(str(low32)) if is64 else number("SInt32", value)
    if coercion in (7, 8):
        return number("SInt64", value)
    if coercion == 9:
        return number("Float", float32(float(value)))
    if coercion == 10:
        return number("Double", float(value))
    if coercion == 11 and is64:
        return string(internet_time(max(float(value) - SINCE_1970_TO_2001, 0.0) + SINCE_1970_TO_2001))
    return NOTHING


def expected(type_code, raw, coercion, attributes):
    if type_code == 5:
        if len(raw) < 8:
            return NOTHING, NOTHING, 0
        return number("Double", struct.unpack("=d", raw)[0]), NOTHING, 0
    if type_code > 5 or coercion > 14:
        return NOTHING, NOTHING, 0
    if type_code == 0:
        return bytes_cell(raw, coercion, attributes)
    if type_code == 1:
        return utf8_cell(raw, coercion, attributes), NOTHING, 0
    if type_code == 2:
        return wide_cell(raw, coercion, attributes), NOTHING, 0
    width, fmt = (4, "=i") if type_code == 3 else (8, "=q")
    if len(raw) < width:
        return NOTHING, NOTHING, 0
    return integer_cell(struct.unpack(fmt, raw)[0], type_code == 4, coercion), NOTHING, 0


def main():
    out = sys.stdout
    for name, type_code, raw in SAMPLES:
        for coercion in range(16):
            for attributes in ATTRIBUTE_SETS:
                value, port, reports = expected(type_code, raw, coercion, attributes)
                out.write("\t".join([name, str(type_code), raw.hex() or "-", str(coercion), str(attributes),
                                     value, port, str(reports)]) + "\n")


if __name__ == "__main__":
    main()
