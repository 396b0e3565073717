/*
 * Tests IniOption, a reader and writer of INI files addressed by section and name, against real
 * files in a temporary directory. The typed getters parse the text or fall back to the caller's
 * default. Each setter rereads the file before it rewrites the whole file. readText parses text
 * exactly as a file read does and discards whatever was loaded before. SystemSetting is checked
 * only to return what the shared IniOption it wraps returns.
 */
#include "config/ini_option.h"

#include <gtest/gtest.h>

#include "config/system_setting.h"
#include "tests/config/temp_dir.h"

namespace {

class IniOptionTest : public ::testing::Test {
 protected:
  TempDir m_dir;
  // This member is initialised after m_dir because members are built in declaration order, so the
  // directory exists before the path is formed.
  const std::string m_path = m_dir.file("settings.ini");
};

TEST_F(IniOptionTest, TypedGettersParseOrFallBack) {
  // realLong is a 1 followed by seventy zeros, and realTail carries trailing text; getDoubleValue
  // returns the default for both.
  writeFile(m_path,
            "[S]\n"
            "dec = 42\nneg = -17\nhex = 0x1F\ntail = 12ab\nhuge = 99999999999\nempty =\n"
            "real = 2.5\nrealTail = 2.5x\nrealLong = 1" + std::string(70, '0') + "\n"
            "yes = Yes\nt = TRUE\none = 1\non = On\nno = no\nf = false\nzero = 0\noff = OFF\n"
            "o = o\nmaybe = maybe\n");
  IniOption option(m_path);
  struct LongCase {
    const char* key;
    int expected;
  };
  // Decimal and signed text parse, and 0x1F reads as hex 31. Trailing characters (12ab), the
  // eleven-digit value, an empty value and a missing key all give the default -5.
  for (const LongCase& c : {LongCase{"dec", 42}, LongCase{"neg", -17}, LongCase{"hex", 31}, LongCase{"tail", -5},
                            LongCase{"huge", -5}, LongCase{"empty", -5}, LongCase{"absent", -5}}) {
    EXPECT_EQ(option.getLongValue("S", c.key, -5), c.expected) << c.key;
  }
  EXPECT_DOUBLE_EQ(option.getDoubleValue("S", "real", 9.0), 2.5);
  EXPECT_DOUBLE_EQ(option.getDoubleValue("S", "realTail", 9.0), 9.0);
  EXPECT_DOUBLE_EQ(option.getDoubleValue("S", "realLong", 9.0), 9.0);
  EXPECT_DOUBLE_EQ(option.getDoubleValue("S", "empty", 9.0), 9.0);

  struct BoolCase {
    const char* key;
    bool whenDefaultFalse;
    bool whenDefaultTrue;
  };
  // Running each key with both defaults separates parsed words from fallbacks. Yes, TRUE, 1 and On
  // give true, and no, false, 0 and OFF give false, whatever the default. Unrecognised text, an
  // empty value or an absent key returns the default itself.
  for (const BoolCase& c :
       {BoolCase{"yes", true, true}, BoolCase{"t", true, true}, BoolCase{"one", true, true},
        BoolCase{"on", true, true}, BoolCase{"no", false, false}, BoolCase{"f", false, false},
        BoolCase{"zero", false, false}, BoolCase{"off", false, false}, BoolCase{"o", false, true},
        BoolCase{"maybe", false, true}, BoolCase{"empty", false, true}, BoolCase{"absent", false, true}}) {
    EXPECT_EQ(option.getBoolValue("S", c.key, false), c.whenDefaultFalse) << c.key;
    EXPECT_EQ(option.getBoolValue("S", c.key, true), c.whenDefaultTrue) << c.key;
  }

  EXPECT_EQ(option.getStringValue("s", "DEC", "x"), "42");  // names ignore case
  EXPECT_EQ(option.getStringValue("S", "absent", "x"), "x");

  SystemSetting setting(std::make_shared<IniOption>(m_path));
  EXPECT_EQ(setting.getLongValue("S", "hex", 0), 31);
  EXPECT_TRUE(setting.getBoolValue("S", "on", false));
  EXPECT_EQ(setting.getStringValue("S", "dec", ""), "42");
}

TEST_F(IniOptionTest, SettersRereadAndRewriteTheWholeFile) {
  writeFile(m_path, "[First]\na = 1\n[Second]\nb = 2\n");
  IniOption option(m_path);
  // Someone else edits the file meanwhile: the set must not lose that edit.
  writeFile(m_path, "[First]\na = 1\n[Second]\nb = 2\nc = 3\n");

  // All four sets succeed, and because each one rereads the file first, the c = 3 written behind
  // the option's back is still present afterwards.
  EXPECT_TRUE(option.setLongValue("Second", "b", -20));
  EXPECT_TRUE(option.setBoolValue("Third", "flag", true));
  EXPECT_TRUE(option.setDoubleValue("Third", "ratio", 0.5));
  EXPECT_TRUE(option.setStringValue("first", "a", "text"));

  IniOption reread(m_path);
  EXPECT_EQ(reread.getStringValue("Second", "b", ""), "-20");
  EXPECT_EQ(reread.getStringValue("Second", "c", ""), "3");
  EXPECT_EQ(reread.getStringValue("Third", "flag", ""), "true");
  // Doubles are written with six decimals, so 0.5 comes back as the text 0.500000; booleans come
  // back as true.
  EXPECT_EQ(reread.getStringValue("Third", "ratio", ""), "0.500000");
  EXPECT_EQ(reread.getStringValue("First", "a", ""), "text");
  EXPECT_EQ(reread.getAllSection(), (std::list<std::string>{"First", "Second", "Third"}));
  // The rewritten file begins with the UTF-8 byte-order mark. rfind from position 0 tests only the
  // prefix.
  EXPECT_EQ(readFile(m_path).rfind("\xEF\xBB\xBF", 0), 0u);

  EXPECT_TRUE(reread.clearOptions());
  EXPECT_EQ(readFile(m_path), "\xEF\xBB\xBF");
}

// The text entry reads exactly what the file reader reads, and replaces the
// whole document: nothing of an earlier read survives.
TEST_F(IniOptionTest, TextReadsLikeTheFileAndReplacesTheDocument) {
  const std::string text =
      "\xEF\xBB\xBF; comment\n[TOLV]\nVexaPort = 1560\nPattern = <<<END\nline one\nline two\nEND\n"
      "[common]\nLevel=info\n";
  writeFile(m_path, text);
  IniOption fromFile(m_path);

  // Nothing is ever written to this path, so anything this option returns came from readText.
  IniOption fromText(m_dir.file("never-written.ini"));
  writeFile(m_path, "[Old]\nstale = 1\n");
  IniOption replaced(m_path);
  ASSERT_TRUE(fromText.readText(text));
  ASSERT_TRUE(replaced.readText(text));
  // Both options must answer exactly as fromFile does. For Old/stale that means absent, even for
  // replaced, which had loaded that key from its earlier file.
  for (IniOption* option : {&fromText, &replaced}) {
    for (const auto& [section, key] : {std::pair{"TOLV", "VexaPort"}, std::pair{"TOLV", "Pattern"},
                                       std::pair{"common", "Level"}, std::pair{"Old", "stale"}}) {
      EXPECT_EQ(option->getStringValue(section, key, "absent"), fromFile.getStringValue(section, key, "absent"))
          << section << "/" << key;
    }
  }
  EXPECT_EQ(fromText.getStringValue("TOLV", "Pattern", ""), "line one\nline two");
  EXPECT_FALSE(boost::filesystem::exists(m_dir.file("never-written.ini")));
}

TEST_F(IniOptionTest, MissingFileReadsEmptyAndRefusesSets) {
  IniOption option(m_dir.file("absent.ini"));
  EXPECT_FALSE(option.readOptions());
  EXPECT_TRUE(option.getAllSection().empty());
  EXPECT_EQ(option.getLongValue("S", "k", 7), 7);
  // The set is refused instead of creating the file, so the path still does not exist afterwards.
  EXPECT_FALSE(option.setLongValue("S", "k", 1));
  EXPECT_FALSE(boost::filesystem::exists(m_dir.file("absent.ini")));

  IniOption directory(m_dir.path());
  EXPECT_FALSE(directory.readOptions());
}

}  // namespace
