// Encoding and decoding of stored values; containers go through nlohmann-json.
#include "ValueCodec.h"

#include "ScalarValues.h"

#include <nlohmann/json.hpp>

#include <cstring>

namespace QenSS::detail {
namespace {

using nlohmann::json;

// Copies sixteen bytes without looking at the length, so the caller must first make sure that
// stored holds at least that many; decodeValue does so.
std::array<uint8_t, 16> bytesOf(const std::string& stored) {
    std::array<uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), stored.data(), bytes.size());
    return bytes;
}

// Returning true lets toJSON store a form and report success in one statement, after any children
// are encoded, so a failure leaves out untouched.
bool assign(json& out, json value) {
    out = std::move(value);
    return true;
}

// JSON of a value inside a container; false when it cannot be stored.
bool toJSON(const IValue& value, int depth, json& out) {
    // The outermost container is depth 0 and depth 64 still passes. So 64 nested arrays around a
    // number encode, with the number at depth 64, while a 65th array puts the number at 65 and
    // fails the whole value. The same bound ends the recursion for a container that holds itself.
    if (depth > kMaxDepth) return false;
    switch (value.GetKind()) {
    case ValueKind::kBool:
        // The kind is the object's own claim; the cast confirms it. With nlohmann-json the inner
        // pair of braces makes an object, {"b":true}, where json{"b", true} would give the array
        // ["b",true], which fromJSON refuses.
        if (auto* v = dynamic_cast<const IBool*>(&value)) return assign(out, json{{"b", v->GetValue()}});
        return false;
    case ValueKind::kUInt64:
        if (auto* v = dynamic_cast<const IUInt64*>(&value)) return assign(out, json{{"u", v->GetValue()}});
        return false;
    case ValueKind::kString:
        if (auto* v = dynamic_cast<const IString*>(&value)) return assign(out, json{{"s", v->GetValue()}});
        return false;
    case ValueKind::kUUID: {
        auto* v = dynamic_cast<const IUUID*>(&value);
        std::string text;
        if (v == nullptr || v->ToString(text) != ErrorCode::kSuccess) return false;
        return assign(out, json{{"g", text}});
    }
    case ValueKind::kArray: {
        auto* v = dynamic_cast<const IArray*>(&value);
        if (v == nullptr) return false;
        json elements = json::array();
        for (size_t i = 0; i < v->GetCount(); ++i) {
            std::shared_ptr<IValue> element;
            json encoded;
            // element is dereferenced only once GetValue has succeeded. One element that cannot be
            // encoded fails the whole array.
            if (v->GetValue(i, element) != ErrorCode::kSuccess || !toJSON(*element, depth + 1, encoded))
                return false;
            elements.push_back(std::move(encoded));
        }
        return assign(out, json{{"a", std::move(elements)}});
    }
    case ValueKind::kHash: {
        auto* v = dynamic_cast<const IHash*>(&value);
        if (v == nullptr) return false;
        json entries = json::object();
        // json keeps object members sorted by key, so the stored text does not depend on the order
        // in which CopyKeys lists them.
        for (const std::string& key : v->CopyKeys()) {
            std::shared_ptr<IValue> entry;
            json encoded;
            if (v->GetValue(key, entry) != ErrorCode::kSuccess || !toJSON(*entry, depth + 1, encoded))
                return false;
            entries[key] = std::move(encoded);
        }
        return assign(out, json{{"h", std::move(entries)}});
    }
    }
    return false;
}

// The value of a JSON form; NULL when it is not one.
std::shared_ptr<IValue> fromJSON(const json& form, int depth) {
    // The one-member test comes before begin() is read, since an empty object has no first member.
    // Both {} and {"b":true,"u":1} are refused. The depth bound equals the one in toJSON, so it
    // refuses nothing that toJSON accepted.
    if (depth > kMaxDepth || !form.is_object() || form.size() != 1) return nullptr;
    const std::string& tag = form.begin().key();
    const json& body = form.begin().value();
    if (tag == "b" && body.is_boolean()) return std::make_shared<BoolValue>(body.get<bool>());
    // nlohmann-json parses 42 as unsigned, but -1 as signed and 42.0 as floating point, so neither
    // of those becomes a UInt64Value.
    if (tag == "u" && body.is_number_unsigned()) return std::make_shared<UInt64Value>(body.get<uint64_t>());
    if (tag == "s" && body.is_string()) return std::make_shared<StringValue>(body.get<std::string>());
    if (tag == "g" && body.is_string()) {
        std::shared_ptr<IUUID> uuid;
        if (UUIDFactory::Create(uuid, body.get<std::string>()) != ErrorCode::kSuccess) return nullptr;
        return uuid;
    }
    if (tag == "a" && body.is_array()) {
        std::shared_ptr<IArray> array;
        ArrayFactory::Create(array);
        for (const json& element : body) {
            std::shared_ptr<IValue> value = fromJSON(element, depth + 1);
            if (value == nullptr) return nullptr;
            array->Append(value);
        }
        return array;
    }
    if (tag == "h" && body.is_object()) {
        std::shared_ptr<IHash> hash;
        HashFactory::Create(hash);
        for (auto entry = body.begin(); entry != body.end(); ++entry) {
            std::shared_ptr<IValue> value = fromJSON(entry.value(), depth + 1);
            if (value == nullptr) return nullptr;
            hash->SetValue(entry.key(), value);
        }
        return hash;
    }
    // An unknown tag ends here, and so does a known one with the wrong body, such as {"b":1}.
    return nullptr;
}

} // namespace

StoredValue storedBool(bool value) {
    return StoredValue{ValueKind::kBool, value ? 1u : 0u, {}};
}
StoredValue storedUInt64(uint64_t value) {
    return StoredValue{ValueKind::kUInt64, value, {}};
}
StoredValue storedString(std::string value) {
    return StoredValue{ValueKind::kString, 0, std::move(value)};
}

// A top-level string skips JSON and is kept byte for byte, so text that is not UTF-8 can be stored
// here although it is refused inside a container. outStored is assigned on success alone.
std::error_code encodeValue(const IValue& value, StoredValue& outStored) {
    switch (value.GetKind()) {
    case ValueKind::kBool: {
        auto* v = dynamic_cast<const IBool*>(&value);
        if (v == nullptr) return ErrorCode::kInvalidArgument;
        outStored = storedBool(v->GetValue());
        return ErrorCode::kSuccess;
    }
    case ValueKind::kUInt64: {
        auto* v = dynamic_cast<const IUInt64*>(&value);
        if (v == nullptr) return ErrorCode::kInvalidArgument;
        outStored = storedUInt64(v->GetValue());
        return ErrorCode::kSuccess;
    }
    case ValueKind::kString: {
        auto* v = dynamic_cast<const IString*>(&value);
        if (v == nullptr) return ErrorCode::kInvalidArgument;
        outStored = storedString(v->GetValue());
        return ErrorCode::kSuccess;
    }
    case ValueKind::kUUID: {
        auto* v = dynamic_cast<const IUUID*>(&value);
        if (v == nullptr) return ErrorCode::kInvalidArgument;
        const std::array<uint8_t, 16> bytes = v->GetBytes();
        outStored = StoredValue{ValueKind::kUUID, 0, std::string(bytes.begin(), bytes.end())};
        return ErrorCode::kSuccess;
    }
    case ValueKind::kArray:
    case ValueKind::kHash: {
        json form;
        if (!toJSON(value, 0, form)) return ErrorCode::kInvalidArgument;
        // toJSON puts strings and keys into the tree without checking their encoding; dump() is
        // what throws on a bad one.
        try {
            outStored = StoredValue{value.GetKind(), 0, form.dump()};
        } catch (const json::exception&) { // text that is not UTF-8
            return ErrorCode::kInvalidArgument;
        }
        return ErrorCode::kSuccess;
    }
    }
    return ErrorCode::kInvalidArgument;
}

// outValue keeps its old value on every path that returns kCorrupt. Number kinds ignore bytes, and
// the others ignore number.
std::error_code decodeValue(const StoredValue& stored, std::shared_ptr<IValue>& outValue) {
    switch (stored.kind) {
    case ValueKind::kBool:
        if (stored.number > 1) return ErrorCode::kCorrupt;
        outValue = std::make_shared<BoolValue>(stored.number == 1);
        return ErrorCode::kSuccess;
    case ValueKind::kUInt64:
        outValue = std::make_shared<UInt64Value>(stored.number);
        return ErrorCode::kSuccess;
    case ValueKind::kString:
        outValue = std::make_shared<StringValue>(stored.bytes);
        return ErrorCode::kSuccess;
    case ValueKind::kUUID: {
        if (stored.bytes.size() != 16) return ErrorCode::kCorrupt;
        std::shared_ptr<IUUID> uuid;
        UUIDFactory::Create(uuid, bytesOf(stored.bytes));
        outValue = uuid;
        return ErrorCode::kSuccess;
    }
    case ValueKind::kArray:
    case ValueKind::kHash: {
        // The false argument makes parse return a discarded value for malformed text instead of
        // throwing.
        const json form = json::parse(stored.bytes, nullptr, false);
        std::shared_ptr<IValue> value = form.is_discarded() ? nullptr : fromJSON(form, 0);
        // The kind is held twice, in stored.kind and in the outer tag, and both must agree: kArray
        // with {"h":{}} is corrupt, and so is kArray with {"b":true}.
        if (value == nullptr || value->GetKind() != stored.kind) return ErrorCode::kCorrupt;
        outValue = std::move(value);
        return ErrorCode::kSuccess;
    }
    }
    return ErrorCode::kCorrupt;
}

} // namespace QenSS::detail
