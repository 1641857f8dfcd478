// Tests of the profiles layer: the layout-keeping INI file, password protection and the profile
// loader and saver, against real files in temporary folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "profiles/ini.h"
#include "profiles/profile.h"
#include "profiles/protect.h"
#include "tests/support/temp_dir.h"
#include "zemlo/engine/option_table.h"

namespace zemlo {
namespace {

using zemlo::testing::ScopedEnv;

namespace zt = zemlo::testing;

// Expected error texts are built from the errno value through the standard library, so the tests
// compare against the platform's own wording instead of a copied sentence.
std::string Reason(int error_number) { return std::generic_category().message(error_number); }

// ProfileKeyPhrase() consults this environment variable. The tests change it through ScopedEnv,
// where a null value means unset, which differs from set but empty.
constexpr const char* kKeyPhraseVariable = "ZEMLO_PROFILE_KEY_PHRASE";

// ---------------------------------------------------------------------------------------------
// IniFile

struct IniLayoutCase {
  const char* name;
  std::string before;
  // Applied in this order through IniFile::Set. An empty list makes the case a plain load and
  // save.
  std::vector<std::tuple<std::string, std::string, std::string>> sets;  // section, key, value
  std::string after;
};

// Each case goes through real files: write the text, load it, apply the sets, save to the same
// path and compare the bytes. Inputs mostly use LF while the expected texts use CRLF, because
// saving writes CRLF whatever the file had before.
TEST(IniFileTest, SaveKeepsTheLayoutAndChangesOnlyWhatIsSet) {
  const std::vector<IniLayoutCase> cases = {
      {"untouched document: only line ends change",
       "; c\n\n[A]\n  odd line\nx = 1 \n",
       {},
       "; c\r\n\r\n[A]\r\n  odd line\r\nx = 1 \r\n"},
      {"existing key updated in place",
       "[A]\nx=1\ny=2\n",
       {{"A", "x", "9"}},
       "[A]\r\nx=9\r\ny=2\r\n"},
      {"existing key keeps its spelling and the text before the value",
       "[A]\n  Key = old\n",
       {{"a", "KEY", "new"}},
       "[A]\r\n  Key =new\r\n"},
      {"new key after the last entry, before the section's trailing blank lines",
       "[A]\nx=1\n\n\n[B]\ny=2\n",
       {{"A", "z", "3"}},
       "[A]\r\nx=1\r\nz=3\r\n\r\n\r\n[B]\r\ny=2\r\n"},
      {"new key before the comments that end the section",
       "[A]\nx=1\n; about B\n[B]\n",
       {{"A", "z", "3"}},
       "[A]\r\nx=1\r\nz=3\r\n; about B\r\n[B]\r\n"},
      {"new key in a section that has only its header",
       "[A]\n\n[B]\nq=1\n",
       {{"A", "x", "1"}},
       "[A]\r\nx=1\r\n\r\n[B]\r\nq=1\r\n"},
      {"a comment holding '=' is no entry",
       "[A]\n;x=1\n",
       {{"A", "x", "2"}},
       "[A]\r\n;x=1\r\nx=2\r\n"},
      {"new section after one empty line, last line without line end",
       "[A]\nx=1",
       {{"New", "k", "v"}},
       "[A]\r\nx=1\r\n\r\n[New]\r\nk=v\r\n"},
      {"new section after an existing empty line adds no second one",
       "[A]\nx=1\n\n",
       {{"New", "k", "v"}},
       "[A]\r\nx=1\r\n\r\n[New]\r\nk=v\r\n"},
      {"empty file", "", {{"S", "k", "v"}, {"s", "k2", "v2"}}, "[S]\r\nk=v\r\nk2=v2\r\n"},
      {"names match ignoring case; comments, unknown keys and other sections survive",
       "; head\r\n# hash\r\n[zemlo PROFILE]\r\nSOURCE=/old\r\nUnknown=u\r\n"
       "[Other]\r\nSource=keep\r\n",
       {{"Zemlo Profile", "source", "/new"}, {"ZEMLO profile", "Added", "1"}},
       "; head\r\n# hash\r\n[zemlo PROFILE]\r\nSOURCE=/new\r\nUnknown=u\r\nAdded=1\r\n[Other]\r\n"
       "Source=keep\r\n"},
      {"BOM skipped when reading and not written",
       "\xEF\xBB\xBF[A]\r\nx=1\r\n",
       {{"A", "x", "2"}},
       "[A]\r\nx=2\r\n"},
      {"a first line beginning with a BOM's bytes after the BOM keeps them when written",
       "\xEF\xBB\xBF\xEF\xBB\xBF[A]\nx=1\n",
       {{"A", "x", "2"}},
       "\xEF\xBB\xBF\xEF\xBB\xBF[A]\r\nx=1\r\n\r\n[A]\r\nx=2\r\n"},
      {"a value that looks like a header is no section",
       "[A]\nx=[B]\n",
       {{"B", "k", "v"}},
       "[A]\r\nx=[B]\r\n\r\n[B]\r\nk=v\r\n"},
      {"repeated section: entries found in any occurrence, new ones go to the first",
       "[A]\nx=1\n[B]\n[A]\ny=2\n",
       {{"A", "y", "3"}, {"A", "z", "4"}},
       "[A]\r\nx=1\r\nz=4\r\n[B]\r\n[A]\r\ny=3\r\n"},
  };
  // One folder and one file name serve all cases. Each round overwrites the file and starts a new
  // IniFile, so nothing carries over from the case before.
  zt::TempDir dir;
  for (const IniLayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "layout.ini";
    zt::WriteFile(path, c.before);
    IniFile ini;
    std::string err;
    // A failed ASSERT leaves the whole test, so later cases would not run. The content check
    // further down is an EXPECT, which lets the loop go on after a mismatch.
    ASSERT_TRUE(ini.Load(path, &err)) << err;
    // The order counts where a later set builds on an earlier one. In "empty file" the first set
    // creates [S], and the second, asking for "s", must find that section ignoring case and append
    // k2 there instead of opening another.
    for (const auto& [section, key, value] : c.sets) ini.Set(section, key, value);
    ASSERT_TRUE(ini.Save(path, &err)) << err;
    EXPECT_EQ(zt::ReadFile(path), c.after);
  }
}

// Pins how a line is split. The first '=' ends the key, so "url=a=b" gives "a=b". Blanks around
// the key go, while those around the value stay, so "  spaced  =  v w  " gives "  v w  ".
TEST(IniFileTest, GetReadsKeysTrimmedAndValuesAsStored) {
  IniFile ini;
  // Entries before the first header belong to the section named "". [A] appears twice: "plain" is
  // in both and the first one wins with "v", while "dup" stands only in the second and is still
  // found.
  ini.Parse(
      "top=0\r\n[A]\r\nplain=v\r\n  spaced  =  v w  \r\nurl=a=b\r\nempty=\r\n; c=1\r\n# d=2\r\n"
      "noequals\r\n[b]\nlf=x\n[A]\ndup=second\nplain=later\n");
  struct Query {
    const char* section;
    const char* key;
    std::optional<std::string> value;  // nullopt: not found
  };
  const Query queries[] = {
      {"A", "plain", "v"},
      {"a", "PLAIN", "v"},
      {"A", "spaced", "  v w  "},
      {"A", "url", "a=b"},
      {"A", "empty", ""},
      {"A", "; c", std::nullopt},
      {"A", "c", std::nullopt},
      {"A", "# d", std::nullopt},
      {"A", "noequals", std::nullopt},
      {"B", "lf", "x"},
      {"A", "dup", "second"},
      {"", "top", "0"},
      {"A", "top", std::nullopt},
      {"Missing", "plain", std::nullopt},
  };
  for (const Query& q : queries) {
    SCOPED_TRACE(std::string(q.section) + "/" + q.key);
    // The old content makes the "empty" row meaningful: Get must overwrite it with "" for an entry
    // that exists without a value. After a failed lookup the string's content is not checked.
    std::string value = "stale";
    EXPECT_EQ(ini.Get(q.section, q.key, &value), q.value.has_value());
    if (q.value) {
      EXPECT_EQ(value, *q.value);
    }
  }
}

// Separates a section that merely exists from one that holds an entry. Only a key=value line
// counts: a comment containing '=' does not, nor does text without '='. LoadProfile's tests rely
// on the same distinction when they reject a file with a bare header.
TEST(IniFileTest, SectionEntriesIgnoreCommentsAndOtherLines) {
  IniFile ini;
  ini.Parse("[Empty]\n\n[Comments]\n; a=1\n# b\n[Full]\n; c\nk=v\n[Odd]\njust text\n");
  struct Row {
    const char* section;
    bool has_section;
    bool has_entries;
  };
  const Row rows[] = {{"Empty", true, false},
                      {"COMMENTS", true, false},
                      {"full", true, true},
                      {"Odd", true, false},
                      {"Missing", false, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.section);
    EXPECT_EQ(ini.HasSection(r.section), r.has_section);
    EXPECT_EQ(ini.SectionHasEntries(r.section), r.has_entries);
  }
}

TEST(IniFileTest, LoadTreatsAMissingFileAsEmptyAndReportsUnreadableOnes) {
  zt::TempDir dir;
  IniFile ini;
  // Content is put in first so that the empty Text() after Load shows the old document was
  // dropped. Without it the check would pass on an object that was never filled.
  ini.Parse("[A]\nx=1\n");
  std::string err;
  EXPECT_TRUE(ini.Load(dir / "missing.ini", &err));
  EXPECT_EQ(ini.Text(), "");

  // The load before this emptied the document, so it is filled again to show that a failing load
  // clears it too.
  ini.Parse("[A]\nx=1\n");
  // A folder is a path that exists but cannot be read as a file, so Load fails with EISDIR instead
  // of treating it as missing.
  EXPECT_FALSE(ini.Load(dir.path(), &err));
  EXPECT_EQ(err, Reason(EISDIR));
  EXPECT_EQ(ini.Text(), "");
}

TEST(IniFileTest, SaveCreatesFoldersReplacesAtomicallyAndKeepsPermissions) {
  zt::TempDir dir;
  const std::string folder = dir / "a/b";
  const std::string path = folder + "/settings.ini";
  IniFile ini;
  // Starting from an object that never loaded anything, Set creates the section and Save creates
  // both missing folder levels, a and a/b.
  ini.Set("S", "k", "v");
  std::string err;
  ASSERT_TRUE(ini.Save(path, &err)) << err;
  EXPECT_EQ(zt::ReadFile(path), "[S]\r\nk=v\r\n");

  // Windows has no mode bits to keep.
  if (zt::kPosixFiles) {
    // 0640 differs from 0600 and 0644, the modes new files commonly get, so a replacement that did
    // not take over the old file's mode would show up in the check below.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  }
  ini.Set("S", "k", "w");
  ASSERT_TRUE(ini.Save(path, &err)) << err;
  EXPECT_EQ(zt::ReadFile(path), "[S]\r\nk=w\r\n");
  if (zt::kPosixFiles) {
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits from st_mode and keeps the permission, set-id and sticky
    // bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
  // No temporary file is left behind.
  EXPECT_EQ(zt::ListNames(folder), std::vector<std::string>{"settings.ini"});
}

TEST(IniFileTest, SaveReportsAFolderThatCannotBeCreated) {
  zt::TempDir dir;
  // A regular file stands where a folder would be needed, so "file/sub" cannot be created. This
  // fails under root as well, unlike a test based on permissions.
  zt::WriteFile(dir / "file", "x");
  IniFile ini;
  ini.Set("S", "k", "v");
  std::string err;
  EXPECT_FALSE(ini.Save(dir / "file/sub/settings.ini", &err));
  EXPECT_FALSE(err.empty());
  // The file in the way must survive: Save may not delete or replace it to make room for the
  // folder.
  EXPECT_EQ(zt::ReadFile(dir / "file"), "x");
}

// ---------------------------------------------------------------------------------------------
// Password protection

// Vectors computed with this code and checked independently (Python hashlib/base64).
constexpr std::string_view kTestKeyPhrase =
    "Fixed key phrase for the protected-password test vectors, do not change!!";

// A fixed input with its expected result under kTestKeyPhrase. The salt has to be 8 bytes;
// ProtectPasswordWithSalt returns "" for a 7-byte one.
struct ProtectVector {
  std::string clear;
  std::string salt;
  std::string stored;
};

// Built on the first call and kept until the program ends, so callers may hold references to
// single vectors. Salts that contain a zero byte are constructed with an explicit length, since
// the constructor from a plain literal would stop at that byte.
const std::vector<ProtectVector>& Vectors() {
  static const std::vector<ProtectVector> vectors = {
      {"secret12", std::string("\x00\x01\x02\x03\x04\x05\x06\x07", 8),
       "enc:AQABAgMEBQYHuYI67XR0dYC4hkI8"},
      {"abcdefghijklmnopqrst", "\xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8",
       "enc:Af/+/fz7+vn4tKD5RXH0UkdrfJb5aD0BqKJaKrktkwNG"},
      {"p\xC3\xA4ssw\xC3\xB6rd \xE2\x82\xAC", "SALTsalt",
       "enc:AVNBTFRzYWx0ddGilqde7AKRRFhaxH11lnTO"},
      {" x", std::string("\x80\x00\x7f\x01\x00\x00\x00\x00", 8), "enc:AYAAfwEAAAAARFb56pwO"},
      {"A password long enough for three blocks!", "zemlo-01",
       "enc:AXplbWxvLTAx/CT4DIOXnu0ijMx4VYfDyKB52cADq0AMK4GvO5Z4/n2PcmwVsBNXx0/YGek="},
      {"ninechars", "\x01\x23\x45\x67\x89\xab\xcd\xef", "enc:AQEjRWeJq83v3scxYgVghdAGwpF/eQ=="},
  };
  return vectors;
}

// Length of "enc:" plus padded Base64 of 13 bytes and the password. The 13 bytes are one leading
// byte, 8 of salt and 4 more; adding 2 before dividing by 3 rounds up to full groups. For
// "secret12": 13 + 8 = 21 bytes, 23 / 3 = 7 groups, 28 characters, 32 with the prefix.
std::size_t ExpectedStoredLength(std::size_t clear_size) {
  return 4 + 4 * ((13 + clear_size + 2) / 3);
}

TEST(ProtectTest, KeyPhraseIsTheBuildDefaultUnlessTheEnvironmentOverridesIt) {
  std::string build_phrase;
  {
    // The inner block ends this override before the next one begins, and the phrase is copied out
    // so that it can be compared later.
    ScopedEnv unset(kKeyPhraseVariable, nullptr);
    build_phrase = ProfileKeyPhrase();
  }
  ASSERT_EQ(build_phrase.size(), 73u);
  // Accepts printable ASCII only. Where char is signed, bytes from 128 up are negative and fail
  // the lower bound. The cast makes a failure print the character's code instead of an unprintable
  // character.
  for (char c : build_phrase) EXPECT_TRUE(c >= 32 && c <= 126) << static_cast<int>(c);
  {
    // A variable that is set but empty counts as not set; it must not lead to an empty key phrase.
    ScopedEnv empty(kKeyPhraseVariable, "");
    EXPECT_EQ(ProfileKeyPhrase(), build_phrase);
  }
  ScopedEnv other(kKeyPhraseVariable, "another phrase");
  EXPECT_EQ(ProfileKeyPhrase(), "another phrase");
}

// DigestBytes returns the 16 raw bytes, not hex text. The expected strings carry their length
// because a digest may contain a zero byte, as the first one does.
TEST(ProtectTest, DigestIsMd5) {
  EXPECT_EQ(DigestBytes(""), std::string("\xd4\x1d\x8c\xd9\x8f\x00\xb2\x04\xe9\x80\x09\x98\xec"
                                         "\xf8\x42\x7e",
                                         16));
  EXPECT_EQ(DigestBytes("abc"), std::string("\x90\x01\x50\x98\x3c\xd2\x4f\xb0\xd6\x96\x3f\x7d"
                                            "\x28\xe1\x7f\x72",
                                            16));
}

TEST(ProtectTest, Base64EncodesStandardAndDecodesLeniently) {
  // The last row is there for its output: it produces '+' and '/', which tells the standard
  // alphabet from the URL-safe one.
  const std::pair<std::string, std::string> rfc[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff", "+/8="},
  };
  for (const auto& [bytes, text] : rfc) {
    EXPECT_EQ(Base64Encode(bytes), text);
    EXPECT_EQ(Base64Decode(text), bytes);
  }
  // Characters outside the alphabet are skipped and padding is optional. Bits that do not fill a
  // byte are dropped: "Zm9vYg" carries 36 bits and gives 4 bytes, and a lone "Z" carries 6 and
  // gives none.
  const std::pair<std::string, std::string> lenient[] = {
      {"Zm9vYg", "foob"},      {"Zm9vYmE", "fooba"}, {"Zm9v\r\nYmFy", "foobar"},
      {" Zm 9v\tYg=", "foob"}, {"Zm9v*Y!g", "foob"}, {"Z", ""},
  };
  for (const auto& [text, bytes] : lenient) EXPECT_EQ(Base64Decode(text), bytes) << text;
  std::string all;
  // The counter is an int because an unsigned char would wrap from 255 to 0 and never end the
  // loop. 256 bytes leave one over after the groups of three, so the padded ending is covered as
  // well.
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(Base64Decode(Base64Encode(all)), all);
}

TEST(ProtectTest, FixedVectors) {
  for (const ProtectVector& v : Vectors()) {
    SCOPED_TRACE(v.clear);
    // With salt and key phrase fixed the result is deterministic, so the stored format itself is
    // pinned. A change that still round-trips but could not read existing profiles fails here.
    EXPECT_EQ(ProtectPasswordWithSalt(v.clear, v.salt, kTestKeyPhrase), v.stored);
    EXPECT_EQ(UnprotectPasswordWithKey(v.stored, kTestKeyPhrase), v.clear);
    EXPECT_EQ(v.stored.size(), ExpectedStoredLength(v.clear.size()));
  }
  // Both refusals look alike to the caller: an empty password and a salt of the wrong length give
  // "", without prefix or error.
  EXPECT_EQ(ProtectPasswordWithSalt("", "12345678", kTestKeyPhrase), "");
  EXPECT_EQ(ProtectPasswordWithSalt("pw", "1234567", kTestKeyPhrase), "");
}

TEST(ProtectTest, RoundTripsWithTheProfileKeyPhrase) {
  // Covers UTF-8 beyond ASCII, outer blanks, and a length well over one key-stream block. The
  // string with a zero byte and 0xff has an explicit length of 9, so the part after the zero byte
  // is tested too.
  const std::string passwords[] = {
      "a",
      "secret12",
      "abcdefghijklmnopqrst",
      "\xC3\xA4\xC3\xB6\xC3\xBC \xE2\x82\xAC \xF0\x9F\x94\x91",
      " leading and trailing blanks ",
      std::string("nul\0byte\xff", 9),
      std::string(100, 'p'),
  };
  for (const std::string& clear : passwords) {
    SCOPED_TRACE(clear);
    const std::string stored = ProtectPassword(clear);
    // An ASSERT, because the substr(4) below throws on a text shorter than four characters.
    ASSERT_EQ(stored.substr(0, 4), "enc:");
    EXPECT_EQ(stored.size(), ExpectedStoredLength(clear.size()));
    // The stored form has a fixed overhead of 13 bytes and no padding to a block size, so the
    // password's length can be read from it.
    EXPECT_EQ(Base64Decode(stored.substr(4)).size(), 13 + clear.size());
    EXPECT_EQ(UnprotectPassword(stored), clear);
  }
  EXPECT_EQ(ProtectPassword("secret12").size(), 32u);
  EXPECT_EQ(ProtectPassword("abcdefghijklmnopqrst").size(), 48u);
  // No password stays an empty entry in both directions, so a profile shows "SourcePassword=" and
  // not a protected empty text.
  EXPECT_EQ(ProtectPassword(""), "");
  EXPECT_EQ(UnprotectPassword(""), "");
}

TEST(ProtectTest, EachProtectionUsesAFreshSalt) {
  const std::string first = ProtectPassword("same password");
  const std::string second = ProtectPassword("same password");
  EXPECT_NE(first, second);
  // Compares the 8 salt bytes behind the leading byte. This shows that the salt itself changed,
  // where the whole-text comparison only shows that something did.
  EXPECT_NE(Base64Decode(first.substr(4)).substr(1, 8),
            Base64Decode(second.substr(4)).substr(1, 8));
  // Both texts open to the same password without further input, because the salt travels inside
  // the stored text.
  EXPECT_EQ(UnprotectPassword(first), "same password");
  EXPECT_EQ(UnprotectPassword(second), "same password");
}

// Only a lower-case "enc:" at the very start marks a protected text. Anything else comes back
// unchanged, which lets people type a clear password into a profile. "enc" and "en" check texts
// shorter than the prefix.
TEST(ProtectTest, TextWithoutTheExactPrefixIsAClearPassword) {
  const std::string stored = Vectors()[0].stored;
  const std::string clear_texts[] = {
      "ENC:" + stored.substr(4), "Enc:abc", " " + stored, "plain", "enc", "en"};
  for (const std::string& text : clear_texts) {
    EXPECT_EQ(UnprotectPasswordWithKey(text, kTestKeyPhrase), text);
  }
}

TEST(ProtectTest, DamagedOrTooShortTextsReadEmpty) {
  // The fourth row decodes to 12 bytes, one short of the 13 that precede a password; the fifth has
  // 14 and a leading byte of 2. The literals are split after "\x01" and "\x02" because a hex
  // escape would otherwise swallow the digits that follow.
  const std::string damaged[] = {
      "enc:",
      "enc:====",
      "enc:AQ==",
      "enc:" + Base64Encode(std::string("\x01"
                                        "12345678"
                                        "abc",
                                        12)),
      "enc:" + Base64Encode(std::string("\x02"
                                        "12345678"
                                        "abcd"
                                        "x",
                                        14)),
  };
  for (const std::string& text : damaged) {
    EXPECT_EQ(UnprotectPasswordWithKey(text, kTestKeyPhrase), "") << text;
  }
}

// Tries 33 positions with 3 masks each, so the leading byte, the salt, the 4 bytes after it and
// the encrypted password are each hit in turn. No mask is zero, so the byte really changes each
// time.
TEST(ProtectTest, AnySingleChangedByteReadsEmpty) {
  const ProtectVector& v = Vectors()[1];  // two key-stream blocks
  const std::string blob = Base64Decode(v.stored.substr(4));
  ASSERT_EQ(blob.size(), 33u);
  for (std::size_t i = 0; i < blob.size(); ++i) {
    for (unsigned char mask : {0x01, 0x80, 0xff}) {
      std::string changed = blob;
      changed[i] = static_cast<char>(changed[i] ^ mask);
      // The change is made in the decoded bytes and encoded again. Altering the text could prove
      // nothing, since the decoder skips characters outside the alphabet.
      EXPECT_EQ(UnprotectPasswordWithKey("enc:" + Base64Encode(changed), kTestKeyPhrase), "")
          << "byte " << i << " mask " << int{mask};
    }
  }
  // 32 bytes still exceed the minimum of 13, so the refusal must come from checking the content
  // and not from the length limit. The line after the next does the same with one byte too many.
  const std::string shortened = blob.substr(0, blob.size() - 1);
  EXPECT_EQ(UnprotectPasswordWithKey("enc:" + Base64Encode(shortened), kTestKeyPhrase), "");
  EXPECT_EQ(UnprotectPasswordWithKey("enc:" + Base64Encode(blob + "x"), kTestKeyPhrase), "");
}

TEST(ProtectTest, MissingPaddingAndLineBreaksStillDecode) {
  for (const ProtectVector& v : Vectors()) {
    SCOPED_TRACE(v.stored);
    // The loop that follows needs no check for an empty string: it stops at the ':' of the prefix
    // at the latest.
    std::string unpadded = v.stored;
    while (unpadded.back() == '=') unpadded.pop_back();
    EXPECT_EQ(UnprotectPasswordWithKey(unpadded, kTestKeyPhrase), v.clear);
    std::string wrapped = "enc:";
    // Wrapping starts at index 4 to leave the prefix whole. A stored text of 32 characters has 28
    // behind the prefix and becomes pieces of 8, 8, 8 and 4, each followed by CRLF; substr
    // shortens the last piece by itself.
    for (std::size_t i = 4; i < v.stored.size(); i += 8) wrapped += v.stored.substr(i, 8) + "\r\n";
    EXPECT_EQ(UnprotectPasswordWithKey(wrapped, kTestKeyPhrase), v.clear);
  }
}

TEST(ProtectTest, AnotherKeyPhraseReadsEmpty) {
  std::string stored;
  {
    // The text is protected and read back under the build's phrase first, so the empty result
    // after the switch can only come from the other phrase.
    ScopedEnv unset(kKeyPhraseVariable, nullptr);
    stored = ProtectPassword("secret12");
    EXPECT_EQ(UnprotectPassword(stored), "secret12");
  }
  ScopedEnv other(kKeyPhraseVariable,
                  "Some other key phrase of the same length, seventy-three characters long!");
  EXPECT_EQ(UnprotectPassword(stored), "");
  // Protecting and reading again under the new phrase shows that it works as such, and that the
  // failure above was a mismatch of phrases.
  const std::string stored_other = ProtectPassword("secret12");
  EXPECT_EQ(UnprotectPassword(stored_other), "secret12");
  EXPECT_EQ(UnprotectPasswordWithKey(Vectors()[0].stored, std::string(kTestKeyPhrase) + "."), "");
}

// ---------------------------------------------------------------------------------------------
// Profiles

// Every field of the options as text, by name.
std::map<std::string, std::string> Fields(const TSyncOptions& o) {
  auto flag = [](bool b) { return std::string(b ? "1" : "0"); };
  // Maintained by hand: a new option needs a line here, or comparisons of two option sets will not
  // see it. Comparing maps instead of structs also makes a failed EXPECT_EQ print the fields by
  // name.
  return {
      {"Mode", std::to_string(static_cast<int>(o.Mode))},
      {"Source", o.Source},
      {"Destination", o.Destination},
      {"LogFolder", o.LogFolder},
      {"LogName", o.LogName},
      {"Overwrite", flag(o.Overwrite)},
      {"Purge", flag(o.Purge)},
      {"CopyThreads", std::to_string(o.CopyThreads)},
      {"CopyEmptyDirs", flag(o.CopyEmptyDirs)},
      {"Verify", flag(o.Verify)},
      {"IgnoreDate", flag(o.IgnoreDate)},
      {"CompareMD5", flag(o.CompareMD5)},
      {"IgnoreAgeErrors", flag(o.IgnoreAgeErrors)},
      {"ShowSame", flag(o.ShowSame)},
      {"DelayDeletions", flag(o.DelayDeletions)},
      {"AllowMassDeletion", flag(o.AllowMassDeletion)},
      {"HoldReplaced", flag(o.HoldReplaced)},
      {"AllowMassChanges", flag(o.AllowMassChanges)},
      {"DetectMoves", flag(o.DetectMoves)},
      {"DelayDays", std::to_string(o.DelayDays)},
      {"Exclude", o.Exclude},
      {"ExcludePatterns", o.ExcludePatterns},
      {"IncludePatterns", o.IncludePatterns},
      {"SourceUser", o.SourceUser},
      {"SourcePassword", o.SourcePassword},
      {"DestUser", o.DestUser},
      {"DestPassword", o.DestPassword},
      {"MetricsFile", o.MetricsFile},
  };
}

// Options with every field away from its default.
TSyncOptions FilledOptions() {
  TSyncOptions o;
  // Mode and LogName are set although a profile does not store them. That lets the save test show
  // they come back as defaults.
  o.Mode = TSyncMode::Synchronize;
  o.Source = "/data/src";
  o.Destination = "/backup/dst";
  o.LogFolder = "/var/log/zemlo";
  o.LogName = "daily";
  o.Overwrite = o.Purge = o.CopyEmptyDirs = o.Verify = o.IgnoreDate = o.CompareMD5 = true;
  o.IgnoreAgeErrors = o.ShowSame = o.DelayDeletions = o.AllowMassDeletion = true;
  o.HoldReplaced = o.AllowMassChanges = true;
  o.DetectMoves = true;
  o.DelayDays = 30;
  // A negative count checks that the number is stored with its sign and is not clamped.
  o.CopyThreads = -2;
  o.Exclude = "*.tmp;cache";
  o.SourceUser = "alice";
  o.SourcePassword = "s3cret";
  o.DestUser = "bob";
  o.DestPassword = "p\xC3\xA4ss";
  o.MetricsFile = "/var/lib/node_exporter/textfile/daily.prom";
  return o;
}

constexpr const char* kHeader = "[Zemlo Profile]\r\n";

// Each row is one entry line in an otherwise minimal profile, together with the field it should
// affect and that field's text as Fields() gives it.
TEST(ProfileTest, LoaderReadingRules) {
  struct Row {
    std::string entry;  // line added to the section ("" for none)
    const char* field;
    std::string expected;
  };
  // Worked limits: 65537 is 65536 + 1 and leaves 1 in 16 bits, while -1 and 2^63 - 1 have their
  // low 16 bits all set and give 65535. 4294967297 is 2^32 + 1 and leaves 1 in 32 bits. A number
  // too long to parse falls back to the default. Note that " 1" is false for a flag, while " 5 "
  // is accepted as a number.
  const std::vector<Row> rows = {
      // Booleans: true when the value starts with "1".
      {"Overwrite=1", "Overwrite", "1"},
      {"Overwrite=10", "Overwrite", "1"},
      {"Overwrite=true", "Overwrite", "0"},
      {"Overwrite=yes", "Overwrite", "0"},
      {"Overwrite=0", "Overwrite", "0"},
      {"Overwrite=", "Overwrite", "0"},
      {"Overwrite= 1", "Overwrite", "0"},
      {"", "Overwrite", "0"},
      {"overwrite=1", "Overwrite", "1"},
      {"Purge=1", "Purge", "1"},
      {"CopyEmptyDirs=1", "CopyEmptyDirs", "1"},
      {"Verify=1", "Verify", "1"},
      {"IgnoreDate=1", "IgnoreDate", "1"},
      {"CompareMD5=1", "CompareMD5", "1"},
      {"IgnoreAgeErrors=1", "IgnoreAgeErrors", "1"},
      {"ShowSame=1", "ShowSame", "1"},
      {"DelayDeletions=1", "DelayDeletions", "1"},
      {"AllowMassDeletion=1", "AllowMassDeletion", "1"},
      {"AllowMassDeletion=yes", "AllowMassDeletion", "0"},
      {"", "AllowMassDeletion", "0"},
      {"DetectMoves=1", "DetectMoves", "1"},
      {"DetectMoves=0", "DetectMoves", "0"},
      {"", "DetectMoves", "0"},
      // DelayDays: a whole decimal integer, default 7, low 16 bits kept.
      {"", "DelayDays", "7"},
      {"DelayDays=", "DelayDays", "7"},
      {"DelayDays=abc", "DelayDays", "7"},
      {"DelayDays=3.5", "DelayDays", "7"},
      {"DelayDays= 5 ", "DelayDays", "5"},
      {"DelayDays=5 days", "DelayDays", "7"},
      {"DelayDays=99999999999999999999", "DelayDays", "7"},
      {"DelayDays=0", "DelayDays", "0"},
      {"DelayDays=12", "DelayDays", "12"},
      {"DelayDays=+12", "DelayDays", "12"},
      {"DelayDays=65536", "DelayDays", "0"},
      {"DelayDays=65537", "DelayDays", "1"},
      {"DelayDays=-1", "DelayDays", "65535"},
      {"DelayDays=9223372036854775807", "DelayDays", "65535"},
      // CopyThreads: a whole decimal integer, default 0, unclamped, low 32 bits kept.
      {"", "CopyThreads", "0"},
      {"CopyThreads=", "CopyThreads", "0"},
      {"CopyThreads=-3", "CopyThreads", "-3"},
      {"CopyThreads=9", "CopyThreads", "9"},
      {"CopyThreads=x", "CopyThreads", "0"},
      {"CopyThreads=+-1", "CopyThreads", "0"},
      {"CopyThreads=4294967297", "CopyThreads", "1"},
      {"CopyThreads=2147483648", "CopyThreads", "-2147483648"},
      // Texts as stored.
      {"Source= /src dir \t", "Source", " /src dir \t"},
      {"Destination=d=e", "Destination", "d=e"},
      {"LogFolder=/logs", "LogFolder", "/logs"},
      {"Exclude=*.tmp; cache", "Exclude", "*.tmp; cache"},
      {"SourceUser= bob ", "SourceUser", " bob "},
      {"DestUser=DOMAIN\\carol", "DestUser", "DOMAIN\\carol"},
      // Passwords typed by hand in clear stay as they are.
      {"SourcePassword= my secret", "SourcePassword", " my secret"},
      {"DestPassword=ENC:abc", "DestPassword", "ENC:abc"},
      // Mode and LogName are not profile entries.
      {"Mode=1", "Mode", "0"},
      {"LogName=x", "LogName", ""},
  };
  zt::TempDir dir;
  const std::string path = dir / "p.zprofile";
  for (const Row& r : rows) {
    SCOPED_TRACE(r.entry.empty() ? std::string("missing ") + r.field : r.entry);
    // Version=1 gives the section an entry in the rows that add none. With only a header the load
    // would be refused as not being a profile, and the defaults could not be tested.
    zt::WriteFile(path, std::string(kHeader) + "Version=1\r\n" + r.entry + "\r\n");
    TSyncOptions options;
    std::string error;
    ASSERT_TRUE(LoadProfile(path, &options, &error)) << error;
    // at() throws for a field name missing from the map, so a typo in the table cannot pass as an
    // empty value.
    EXPECT_EQ(Fields(options).at(r.field), r.expected);
  }
}

TEST(ProfileTest, FailedLoadsReportAndLeaveTheOptionsReset) {
  zt::TempDir dir;
  struct Case {
    const char* name;
    // Called inside the loop, so the files of a case are created just before its load.
    std::function<std::string()> make;  // creates the case, returns the path to load
    std::string error_prefix;           // the expected error is this + path (+ reason)
    std::string reason;                 // "" when the error has no reason part
  };
  const std::string not_profile = "This does not look like a Zemlo profile: ";
  // Returns a function that writes the file when called. Name and text are captured by value
  // because they must outlive this call; the folder is captured by reference and lives until the
  // test ends.
  auto file_with = [&dir](const char* name, std::string text) {
    return [&dir, name, text] {
      zt::WriteFile(dir / name, text);
      return dir / name;
    };
  };
  const std::vector<Case> cases = {
      {"missing file", [&dir] { return dir / "none.zprofile"; }, "Profile not found: ", ""},
      {"dangling link",
       [&dir] {
         // The target is never created. The loader follows the link, finds nothing behind it and
         // reports the link's own path as missing.
         EXPECT_TRUE(zt::MakeSymlink(dir / "gone", dir / "dangling"));
         return dir / "dangling";
       },
       "Profile not found: ", ""},
      {"below a file",
       [&dir] {
         // Here the parent in the path is a regular file. The loader reports that as "not found"
         // too, not as a read error.
         zt::WriteFile(dir / "plain", "x");
         return dir / "plain/p.zprofile";
       },
       "Profile not found: ", ""},
      {"empty file", file_with("empty", ""), not_profile, ""},
      {"header only", file_with("header", "[Zemlo Profile]\r\n"), not_profile, ""},
      {"header and comments",
       file_with("comments", "[Zemlo Profile]\r\n; Source=/x\r\n# Purge=1\r\n\r\n"), not_profile,
       ""},
      {"other section", file_with("other", "[Other]\r\nSource=/x\r\n"), not_profile, ""},
      {"entries outside any section", file_with("bare", "Source=/x\r\n"), not_profile, ""},
      {"plain text", file_with("text", "Dear diary,\nnothing here.\n"), not_profile, ""},
      {"section with text lines", file_with("odd", "[Zemlo Profile]\nhello\n"), not_profile, ""},
      {"a folder",
       [&dir] {
         // A folder is "not found" for the profile loader, although IniFile::Load reports the same
         // situation as EISDIR.
         zt::MakeDirs(dir / "folder.zprofile");
         return dir / "folder.zprofile";
       },
       "Profile not found: ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.make();
    // Starting from filled options makes the reset visible: after a failure no earlier value,
    // passwords included, may remain in the caller's struct.
    TSyncOptions options = FilledOptions();
    std::string error = "stale";
    EXPECT_FALSE(LoadProfile(path, &options, &error));
    EXPECT_EQ(error, c.error_prefix + path + (c.reason.empty() ? "" : " (" + c.reason + ")"));
    EXPECT_EQ(Fields(options), Fields(TSyncOptions()));
  }
}

TEST(ProfileTest, UnreadableFileGivesAClearError) {
  if (!zt::kPosixFiles) GTEST_SKIP() << "no permission bits and no other user to check them as";
  zt::TempDir dir;
  const std::string path = dir / "locked.zprofile";
  zt::WriteFile(path, std::string(kHeader) + "Source=/x\r\n");
  // The file exists and holds a valid profile, so only the missing permission can make the load
  // fail.
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  // Permissions bind only an unprivileged user: under root the load runs as one.
  const std::string expected = "Could not read profile: " + path + " (" + Reason(EACCES) + ")";
  // The function reports through its return value: 0 only if the load failed and the message
  // matches exactly, otherwise 1. The assertion is made on the returned code outside.
  const int code = zt::RunUnprivileged(
      [&] {
        TSyncOptions options;
        std::string error;
        return !LoadProfile(path, &options, &error) && error == expected ? 0 : 1;
      },
      {dir.path()});
  EXPECT_EQ(code, 0) << expected;
}

TEST(ProfileTest, SectionNameMatchesIgnoringCaseAndLinksAreFollowed) {
  zt::TempDir dir;
  const std::string path = dir / "caps.zprofile";
  // Combines a BOM, an upper-case header, keys in other cases and bare LF line ends, none of which
  // may keep the profile from loading.
  zt::WriteFile(path, "\xEF\xBB\xBF[ZEMLO PROFILE]\nsource=/a\nDELAYDAYS=3\n");
  if (!zt::SymlinksShown()) GTEST_SKIP() << zt::kNoSymlinks;
  ASSERT_TRUE(zt::MakeSymlink(path, dir / "link"));
  for (const std::string& name : {path, dir / "link"}) {
    SCOPED_TRACE(name);
    TSyncOptions options;
    // A successful load has to clear an old message, not just leave it alone.
    std::string error = "stale";
    ASSERT_TRUE(LoadProfile(name, &options, &error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(options.Source, "/a");
    EXPECT_EQ(options.DelayDays, 3);
  }
}

TEST(ProfileTest, DamagedPasswordLoadsEmptyWithoutError) {
  zt::TempDir dir;
  const std::string path = dir / "p.zprofile";
  std::string damaged = ProtectPassword("destination secret");
  // Index 10 lies behind the prefix, among the characters that encode the salt. Choosing between
  // 'A' and 'B' guarantees a different character that is still in the Base64 alphabet, so the
  // decoder uses it instead of skipping it.
  damaged[10] = damaged[10] == 'A' ? 'B' : 'A';
  zt::WriteFile(path, std::string(kHeader) +
                          "Source=/s\r\nSourcePassword=" + ProtectPassword("source secret") +
                          "\r\nDestPassword=" + damaged + "\r\n");
  TSyncOptions options;
  std::string error;
  ASSERT_TRUE(LoadProfile(path, &options, &error)) << error;
  EXPECT_EQ(error, "");
  EXPECT_EQ(options.Source, "/s");
  EXPECT_EQ(options.SourcePassword, "source secret");
  // Only the damaged password is lost. The load succeeds, and the source folder and the intact
  // password arrive as stored.
  EXPECT_EQ(options.DestPassword, "");
}

TEST(ProfileTest, SaveWritesEveryEntryInOrderAndLoadsBack) {
  zt::TempDir dir;
  const std::string path = dir / "new/folder/p.zprofile";
  TSyncOptions saved = FilledOptions();
  // Folder and user are trimmed when saved, line ends included, which would otherwise break the
  // entry over several lines. The password keeps its blanks, since they may belong to it.
  saved.Source = " \t/data/src\r\n";
  saved.SourceUser = " alice ";
  saved.SourcePassword = " s3cret ";
  std::string save_error = "stale";
  ASSERT_TRUE(SaveProfile(path, saved, &save_error)) << save_error;
  EXPECT_EQ(save_error, "");

  const std::string text = zt::ReadFile(path);
  IniFile ini;
  ini.Parse(text);
  std::string source_password, dest_password;
  ASSERT_TRUE(ini.Get(kProfileSection, "SourcePassword", &source_password));
  ASSERT_TRUE(ini.Get(kProfileSection, "DestPassword", &dest_password));
  EXPECT_EQ(source_password.substr(0, 4), "enc:");
  EXPECT_EQ(dest_password.substr(0, 4), "enc:");
  // The passwords are salted afresh on every save, so they are taken from the file.
  std::string expected_text =
      "[Zemlo Profile]\r\n"
      "Version=1\r\n"
      "Source=/data/src\r\n"
      "Destination=/backup/dst\r\n"
      "LogFolder=/var/log/zemlo\r\n"
      "Exclude=*.tmp;cache\r\n"
      "ExcludePatterns=\r\nIncludePatterns=\r\n"
      "Overwrite=1\r\nPurge=1\r\nCopyEmptyDirs=1\r\nVerify=1\r\nIgnoreDate=1\r\n"
      "CompareMD5=1\r\nIgnoreAgeErrors=1\r\nShowSame=1\r\nDelayDeletions=1\r\n"
      "AllowMassDeletion=1\r\n"
      "HoldReplaced=1\r\nAllowMassChanges=1\r\n"
      "DetectMoves=1\r\n"
      "DelayDays=30\r\n"
      "CopyThreads=-2\r\n"
      "SourceUser=alice\r\n";
  // Taking the passwords from the file proves only their place in the order. That they are right
  // is shown by loading the profile back further down.
  expected_text += "SourcePassword=" + source_password + "\r\n";
  expected_text += "DestUser=bob\r\n";
  expected_text += "DestPassword=" + dest_password + "\r\n";
  expected_text += "MetricsFile=/var/lib/node_exporter/textfile/daily.prom\r\n";
  EXPECT_EQ(text, expected_text);

  TSyncOptions loaded;
  std::string error = "stale";
  ASSERT_TRUE(LoadProfile(path, &loaded, &error)) << error;
  EXPECT_EQ(error, "");
  // Built from FilledOptions() and not from the saved options, because the trimmed source and user
  // equal the plain values there.
  TSyncOptions expected = FilledOptions();
  expected.Mode = TSyncMode::Compare;  // not part of a profile
  expected.LogName = "";
  expected.SourcePassword = " s3cret ";  // passwords are not trimmed
  EXPECT_EQ(Fields(loaded), Fields(expected));
}

// Every row of the table of options, set alone away from its default, is written under its key
// and read back into its own field, and no other field moves.
TEST(ProfileTest, EveryOptionOfTheTableRoundTripsAlone) {
  zt::TempDir dir;
  const std::string path = dir / "one.zmp";
  // The baseline is itself saved and loaded, so it has been through the same conversions as the
  // results compared with it. A fresh struct has DelayDays 0, which is written out and read back
  // as 0.
  const TSyncOptions defaults = [&] {
    TSyncOptions o;
    o.Source = "/s";  // a profile needs one entry at least; the folders are rows of their own
    EXPECT_TRUE(SaveProfile(path, o, nullptr));
    TSyncOptions loaded;
    EXPECT_TRUE(LoadProfile(path, &loaded, nullptr));
    return loaded;
  }();
  EXPECT_EQ(defaults.DelayDays, 0) << "a saved 0 stays 0; only a missing entry gives the default";
  for (const TOptionDescriptor& row : OptionTable()) {
    SCOPED_TRACE(row.key);
    TSyncOptions o = defaults;
    std::string stored;  // the entry's value in the file, for the rows stored as written
    switch (row.kind) {
      case TOptionKind::kText:
      case TOptionKind::kPassword:
        // Fills the field and the expected file text together. The key is part of the value, so
        // two rows mixed up in the table would show.
        o.*row.text = stored = std::string("/value/of/") + row.key;
        break;
      case TOptionKind::kFlag:
        // Flips the table's default instead of setting true, so a flag that defaults to on is
        // tested as well.
        o.*row.flag = !row.default_flag;
        stored = o.*row.flag ? "1" : "0";
        break;
      case TOptionKind::kNumber:
        // 12 above the default is neither the default nor the baseline: DelayDays becomes 19,
        // against a default of 7 and a baseline of 0.
        row.set_number(&o, row.default_number + 12);
        stored = std::to_string(row.default_number + 12);
        break;
    }
    // SaveProfile updates an existing file in place, so the previous row's file is removed to give
    // each row a new one. On the first pass this removes the baseline's file.
    std::remove(path.c_str());
    std::string error;
    ASSERT_TRUE(SaveProfile(path, o, &error)) << error;
    IniFile ini;
    ini.Parse(zt::ReadFile(path));
    std::string value;
    // Looks into the file itself. A save and a load that shared a wrong key would still agree with
    // each other and pass the comparison below.
    ASSERT_TRUE(ini.Get(kProfileSection, row.key, &value));
    // The salt makes the stored password unpredictable, so only its prefix is checked here; the
    // clear text is compared after loading.
    if (row.kind == TOptionKind::kPassword) {
      EXPECT_EQ(value.substr(0, 4), "enc:");
    } else {
      EXPECT_EQ(value, stored);
    }
    TSyncOptions back;
    ASSERT_TRUE(LoadProfile(path, &back, &error)) << error;
    // Comparing all listed fields shows both that the row's value arrived and that no other field
    // moved.
    EXPECT_EQ(Fields(back), Fields(o));
    // Catches a row whose field is missing from Fields(): its change would be invisible there, and
    // the comparison above would pass without testing anything.
    EXPECT_NE(Fields(back), Fields(defaults));
  }
}

// A profile without an entry gives the table's default for it.
TEST(ProfileTest, MissingEntriesGiveTheTablesDefaults) {
  zt::TempDir dir;
  const std::string path = dir / "bare.zmp";
  // The Version entry makes this a valid profile while leaving out every option.
  zt::WriteFile(path, std::string(kHeader) + "Version=1\r\n");
  TSyncOptions loaded;
  std::string error;
  ASSERT_TRUE(LoadProfile(path, &loaded, &error)) << error;
  for (const TOptionDescriptor& row : OptionTable()) {
    SCOPED_TRACE(row.key);
    switch (row.kind) {
      case TOptionKind::kFlag:
        EXPECT_EQ(loaded.*row.flag, row.default_flag);
        break;
      case TOptionKind::kNumber:
        EXPECT_EQ(row.number(loaded), row.default_number);
        break;
      case TOptionKind::kText:
      case TOptionKind::kPassword:
        EXPECT_EQ(loaded.*row.text, "");
        break;
    }
  }
  // Ties the table's default to the named constant, so that the two cannot drift apart.
  EXPECT_EQ(loaded.DelayDays, kDefaultDelayDays);
}

TEST(ProfileTest, SaveOverAnExistingFileKeepsItsOtherContent) {
  zt::TempDir dir;
  const std::string path = dir / "p.zprofile";
  zt::WriteFile(path,
                "; my profile\r\n"
                "[zemlo profile]\r\n"
                "Source=/old\r\n"
                "Custom=keep me\r\n"
                "purge=1\r\n"
                "\r\n"
                "[Window]\r\n"
                "Left=10\r\n");
  TSyncOptions options;
  // The other options stay at their defaults and are still written. That is why the old purge=1
  // must become 0 and not survive as a leftover.
  options.Source = "/new";
  std::string error;
  ASSERT_TRUE(SaveProfile(path, options, &error)) << error;
  // Existing entries keep their place and spelling, as "purge" shows. Missing ones are appended in
  // save order after the section's last entry and before the blank line, so [Window] stays
  // separate.
  EXPECT_EQ(zt::ReadFile(path),
            "; my profile\r\n"
            "[zemlo profile]\r\n"
            "Source=/new\r\n"
            "Custom=keep me\r\n"
            "purge=0\r\n"
            "Version=1\r\nDestination=\r\nLogFolder=\r\nExclude=\r\n"
            "ExcludePatterns=\r\nIncludePatterns=\r\nOverwrite=0\r\n"
            "CopyEmptyDirs=0\r\nVerify=0\r\nIgnoreDate=0\r\nCompareMD5=0\r\nIgnoreAgeErrors=0\r\n"
            "ShowSame=0\r\nDelayDeletions=0\r\nAllowMassDeletion=0\r\nHoldReplaced=0\r\n"
            "AllowMassChanges=0\r\nDetectMoves=0\r\n"
            "DelayDays=0\r\nCopyThreads="
            "0\r\nSourceUser=\r\n"
            "SourcePassword=\r\nDestUser=\r\nDestPassword=\r\nMetricsFile=\r\n"
            "\r\n"
            "[Window]\r\n"
            "Left=10\r\n");
}

TEST(ProfileTest, SaveReportsAFileThatCannotBeWritten) {
  zt::TempDir dir;
  zt::WriteFile(dir / "file", "x");
  zt::MakeDirs(dir / "folder.zprofile");
  // Two ways to fail: the parent folder cannot be created because a file is in its place, and the
  // target itself is a folder that cannot be replaced by a file.
  for (const std::string& path : {dir / "file/sub/p.zprofile", dir / "folder.zprofile"}) {
    SCOPED_TRACE(path);
    std::string error;
    EXPECT_FALSE(SaveProfile(path, FilledOptions(), &error));
    EXPECT_NE(error.find(path), std::string::npos) << error;
    // The form for tools that expect an exception carries the same message.
    try {
      // The call without an error pointer throws instead of returning false. The line after it is
      // reached only if nothing was thrown.
      SaveProfile(path, FilledOptions());
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      // error is a std::string, so this compares the texts and not the pointers.
      EXPECT_EQ(e.what(), error);
    }
  }
  EXPECT_EQ(zt::ReadFile(dir / "file"), "x");
}

}  // namespace
}  // namespace zemlo
