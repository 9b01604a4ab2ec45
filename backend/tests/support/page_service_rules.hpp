#pragma once
// The table of cases the settings page and the service share
// (page_service_rules.json beside this file): the page's node tests read the
// same file, so that the two sides cannot drift apart unseen.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/file_io.hpp"
#include "core/json_reader.hpp"

namespace melvo::testing {

// The rows of one rule (a top-level member of the table), each an object.
inline std::vector<json::Value> pageServiceCases(std::string_view rule) {
    const std::string path = MELVO_SOURCE_DIR "/backend/tests/support/page_service_rules.json";
    auto file = readFile(path, 1 << 20);
    if (!file) {
        ADD_FAILURE() << "cannot read " << path;
        return {};
    }
    auto table = json::parseDocument(file->bytes);
    if (!table || table->find(rule) == nullptr) {
        ADD_FAILURE() << path << " has no rule " << rule;
        return {};
    }
    return table->find(rule)->items();
}

// A string member of a row ("" when it is absent or not a string).
inline std::string caseText(const json::Value& row, std::string_view key) {
    const json::Value* v = row.find(key);
    return v != nullptr && v->kind() == json::Value::Kind::String ? v->text() : std::string();
}

}  // namespace melvo::testing
