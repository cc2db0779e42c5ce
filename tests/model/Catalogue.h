#pragma once
// Node tables of the program's tree (tests/model/data): one node per line,
// fields separated by tabs, lines starting with '#' are comments.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "params/ParamTypes.h"

namespace catalogue {

struct Row {
  std::string builder;   // empty in the decoder builder's own table
  std::string position;  // a number, or "end-1" / "end" for the closing nodes
  std::string key;
  int32_t id = 0;
  std::string identifier;
  std::string className;
  std::string name;
  bool stored = false;
  std::vector<std::string> labels;
};

// Every field of every line; a trailing empty field is kept.
inline std::vector<std::vector<std::string>> ReadLines(const std::string& file) {
  std::ifstream in(std::string(TRAVOX_MODEL_TEST_DATA) + "/" + file);
  EXPECT_TRUE(in.good()) << file;
  std::vector<std::vector<std::string>> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
      fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    lines.push_back(fields);
  }
  return lines;
}

// The table's rows; `withBuilder`: the first field names the builder.
inline std::vector<Row> Read(const std::string& file, bool withBuilder) {
  std::vector<Row> rows;
  for (const auto& f : ReadLines(file)) {
    const size_t b = withBuilder ? 1 : 0;
    if (f.size() < b + 7) {
      ADD_FAILURE() << "short catalogue line in " << file;
      continue;
    }
    Row r;
    if (withBuilder) r.builder = f[0];
    r.position = f[b];
    r.key = f[b + 1];
    r.id = std::stoi(f[b + 2]);
    r.identifier = f[b + 3];
    r.className = f[b + 4];
    r.name = f[b + 5];
    r.stored = f[b + 6] == "1";
    for (size_t i = b + 7; i < f.size(); ++i)
      if (!f[i].empty()) r.labels.push_back(f[i]);
    rows.push_back(r);
  }
  return rows;
}

inline int32_t KindOf(const std::string& className) {
  static const std::map<std::string, int32_t> kinds = {
      {"PHr", kKindHr},           {"PSubLevel", kKindSubLevel},     {"PString", kKindString},
      {"PBool", kKindBool},       {"PDec", kKindDec},               {"PEnum", kKindEnum},
      {"PFloat", kKindFloat},     {"PFloatDb", kKindFloatDb},       {"PTilt", kKindTilt},
      {"PWave", 21},              {"PMpx", 23},                     {"PBr", kKindBr},
      {"PDisplayText", kKindDisplayText}, {"PListManager", kKindListManager}, {"PButton", kKindButton},
      {"PInt", kKindInt},         {"PTrvxReceiver", kKindReceiver}, {"PVarkelKoekError", kKindErrorList},
      {"PHex", kKindHex},         {"PCopy", kKindCopy},
  };
  const auto k = kinds.find(className);
  return k == kinds.end() ? -1 : k->second;
}

}  // namespace catalogue
