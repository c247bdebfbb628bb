#pragma once

// A channel's fields merged from many payloads: the newest value of each key,
// each kept alive by the document it arrived in. Readers look keys up here as
// they would in one object, so that a merged view is never re-serialised.

#include "feed/JsonRef.h"

#include <QString>

#include <map>
#include <string_view>

namespace velmora {

using JsonFields = std::map<QString, JsonRef>;

// The value under key, or NO_SUCH_FIELD, as an object member lookup answers.
inline simdjson::simdjson_result<simdjson::dom::element> fieldOf(const JsonFields& fields,
                                                                 std::string_view key) {
    const auto it = fields.find(QString::fromUtf8(key.data(), qsizetype(key.size())));
    if (it == fields.end() || !it->second) return simdjson::NO_SUCH_FIELD;
    return it->second.element();
}

}  // namespace velmora
