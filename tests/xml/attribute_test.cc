/*
 * Tests the attribute lookups that work on libxml2 SAX2 attribute arrays, in which each attribute
 * is five pointers: local name, prefix, URI, value begin and value end. The Attributes helper
 * stores its strings and builds such an array. Each test then checks how a lookup by local name
 * finds the first match, copies the counted value, or parses it as a whole integer.
 */
#include "xml/attribute.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace xml {
namespace {

// Attributes in libxml2's SAX2 layout: local name, prefix, URI, value begin,
// value end; values are not NUL-terminated (each is followed by a '#').
class Attributes {
 public:
  // The strings live in the helper's vectors. Pointers from array() stay valid only until the next
  // Add or the next array() call, which rebuilds them.
  void Add(const char* localname, const char* prefix, const char* uri, const std::string& value) {
    storage_.push_back(localname);
    // The appended '#' lies between the value's end pointer and the string's NUL. A reader that
    // scanned to a NUL instead of using the end pointer would pick it up.
    values_.push_back(value + "#");
    prefixes_.push_back(prefix);
    uris_.push_back(uri);
  }
  int count() const { return static_cast<int>(storage_.size()); }
  // The array is rebuilt on every call from the current contents, so it reflects every Add made so
  // far.
  const unsigned char** array() {
    pointers_.clear();
    for (std::size_t i = 0; i < storage_.size(); ++i) {
      const unsigned char* value = reinterpret_cast<const unsigned char*>(values_[i].data());
      pointers_.push_back(reinterpret_cast<const unsigned char*>(storage_[i].c_str()));
      pointers_.push_back(reinterpret_cast<const unsigned char*>(prefixes_[i]));
      pointers_.push_back(reinterpret_cast<const unsigned char*>(uris_[i]));
      pointers_.push_back(value);
      // The end pointer is one past the last value character, on the '#'. For an empty value,
      // begin and end are equal.
      pointers_.push_back(value + values_[i].size() - 1);
    }
    return pointers_.data();
  }

 private:
  std::vector<std::string> storage_;
  std::vector<std::string> values_;
  std::vector<const char*> prefixes_;
  std::vector<const char*> uris_;
  std::vector<const unsigned char*> pointers_;
};

TEST(GetAttributeOfLocalnameTest, FirstMatchByLocalNameInAnyNamespace) {
  Attributes attributes;
  attributes.Add("id", "a", "urn:a", "first");
  attributes.Add("id", nullptr, nullptr, "second");
  attributes.Add("Name", nullptr, nullptr, "N");
  const unsigned char* value = nullptr;
  int length = -1;
  ASSERT_TRUE(
      GetAttributeOfLocalname(attributes.count(), attributes.array(), "id", &value, &length));
  // The first attribute named "id" wins whatever its prefix or URI, so the value comes from the
  // one in urn:a.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(value), length), "first");

  // Case-sensitive: "name" does not match "Name"; the out-arguments stay.
  const unsigned char* untouched = value;
  EXPECT_FALSE(
      GetAttributeOfLocalname(attributes.count(), attributes.array(), "name", &value, &length));
  EXPECT_EQ(value, untouched);
  // The length is still 5, left over from "first".
  EXPECT_EQ(length, 5);
  // A count of 0 never looks at the array.
  EXPECT_FALSE(GetAttributeOfLocalname(0, nullptr, "id", &value, &length));
}

TEST(GetAttributeStringOfLocalnameTest, CopiesTheCountedValue) {
  Attributes attributes;
  attributes.Add("empty", nullptr, nullptr, "");
  // The value holds a NUL and spaces at both ends. The copy must use the counted length and keep
  // the spaces.
  attributes.Add("text", nullptr, nullptr, std::string(" a\0b ", 5));
  EXPECT_EQ(GetAttributeStringOfLocalname(attributes.count(), attributes.array(), "text"),
            std::string(" a\0b ", 5));
  EXPECT_EQ(GetAttributeStringOfLocalname(attributes.count(), attributes.array(), "empty"), "");
  // An absent attribute also gives "", so the result cannot tell absent from empty.
  EXPECT_EQ(GetAttributeStringOfLocalname(attributes.count(), attributes.array(), "absent"), "");
}

// The int attributes of a model: the whole value must be one integer. An
// absent attribute leaves the caller's default.
TEST(GetAttributeIntOfLocalnameTest, ReadsTheWholeValueAsAnInt) {
  const struct {
    std::string text;
    bool read;
    int expected;  // when read; else the value stays 99
  } kCases[] = {
      {"  42", true, 42},
      {"-3", true, -3},
      {"+7", true, 7},
      {"010", true, 10},
      {"2147483647", true, 2147483647},
      {"4.9", false, 99},
      {"", false, 99},
      {"x1", false, 99},
      {"12abc", false, 99},
      {"3x", false, 99},
      {"7 8", false, 99},
      {"0x10", false, 99},
      {"99999999999", false, 99},
      {"-99999999999", false, 99},
  };
  // Leading spaces and a sign are accepted, and leading zeros are read as decimal. INT_MAX fits. A
  // fraction, empty text, trailing text, hex and values beyond the int range are all refused and
  // leave 99.
  for (const auto& c : kCases) {
    Attributes attributes;
    attributes.Add("n", nullptr, nullptr, c.text);
    int value = 99;
    EXPECT_EQ(GetAttributeIntOfLocalname(attributes.count(), attributes.array(), "n", &value),
              c.read)
        << "text \"" << c.text << "\"";
    EXPECT_EQ(value, c.expected) << "text \"" << c.text << "\"";
  }
  Attributes none;
  none.Add("m", nullptr, nullptr, "5");
  int value = 99;
  // An absent attribute counts as success: the call returns true.
  EXPECT_TRUE(GetAttributeIntOfLocalname(none.count(), none.array(), "n", &value));
  EXPECT_EQ(value, 99);
}

}  // namespace
}  // namespace xml
