/*
 * Parses text with one reusable parser per thread into a fresh shared document, so a result
 * survives that parser's next call.
 */
#include "feed/JsonRef.h"

namespace velmora {

JsonRef JsonRef::parse(std::string_view json) {
    thread_local simdjson::dom::parser parser;
    auto doc = std::make_shared<simdjson::dom::document>();
    simdjson::padded_string padded(json);
    simdjson::dom::element root;
    if (parser.parse_into_document(*doc, padded).get(root) != simdjson::SUCCESS) return {};
    return JsonRef(std::move(doc), root);
}

}  // namespace velmora
