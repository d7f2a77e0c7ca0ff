#include "app/Resources.h"

#include <gtest/gtest.h>

namespace zida::app {
namespace {

TEST(LanguageTable, RowsByNumber) {
  struct Case {
    uint32_t number;
    uint16_t langId;
    uint32_t resource;
    const char* code;
  } cases[] = {
      {2052, 2052, 146, "CN"}, {3076, 1028, 150, "ZH"}, {1028, 1028, 150, "ZH"}, {4, 1028, 150, "ZH"},
      {1031, 1031, 147, "DE"}, {7, 1031, 147, "DE"},    {1033, 1033, 0, "EN"},   {2057, 1033, 0, "EN"},
      {1034, 1034, 148, "ES"}, {1036, 1036, 149, "FR"}, {1040, 1040, 151, "IT"}, {1043, 1043, 153, "NL"},
      {1045, 1045, 164, "PL"}, {1046, 1046, 154, "PT"}, {2070, 1046, 154, "PT"}, {1055, 1055, 155, "TR"},
      {1041, 1033, 0, "EN"},   {1038, 1033, 0, "EN"},   {0, 1033, 0, "EN"},
  };
  for (const auto& c : cases) {
    const LanguageRow row = LanguageForNumber(c.number);
    EXPECT_EQ(row.langId, c.langId) << c.number;
    EXPECT_EQ(row.resource, c.resource) << c.number;
    EXPECT_STREQ(row.code, c.code) << c.number;
  }
}

}  // namespace
}  // namespace zida::app
