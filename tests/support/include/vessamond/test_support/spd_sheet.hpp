#pragma once

// A generated SPD sheet: `rows` features SF-<group>-000001..., supported in market OP only.

#include <string>

namespace vessamond::test_support {

inline std::string spd_sheet(int rows, const std::string& group = "000001") {
  std::string sheet = "特性编码,一级特性,OP,IN,配置属性名\r\n";
  for (int i = 1; i <= rows; ++i) {
    const std::string code = std::to_string(1000000 + i).substr(1);
    sheet += "SF-" + group + "-" + code + ",特性" + std::to_string(i) + ",支持,不支持,\r\n";
  }
  return sheet;
}

}  // namespace vessamond::test_support
