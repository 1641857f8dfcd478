// Tests of how profiles keep their share passwords from other users: a file that holds one is
// private when saved (0600 on POSIX, an access list for the user alone on Windows) and one that
// others can read is warned about or refused when loaded; passwords kept in the keyring leave
// the file and come back from the keyring, and one the keyring cannot give is reported with
// which, why and how to fix it. The keyring here is a fake; keyring_test runs the real one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
// aclapi.h and sddl.h need the types of windows.h first.
#include <aclapi.h>
#include <sddl.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <string>
#include <vector>

#include "platform/whole_file.h"
#include "profiles/ini.h"
#include "profiles/profile.h"
#include "tests/support/fake_keyring.h"
#include "tests/support/temp_dir.h"
#include "zemlo/engine/options.h"

namespace zemlo {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using zemlo::testing::FakeKeyring;
using zemlo::testing::ReadFile;
using zemlo::testing::TempDir;
using zemlo::testing::WriteFile;

// The first two parts, //nas/backup, are the share root that the keyring test expects as the
// item's share; photos is a folder below it, so the root has to be cut out of the path.
constexpr char kSource[] = "//nas/backup/photos";

// Only the source is on a share and has a user; the destination is a local folder. An empty
// password means that side has none, so ShareOptions("pw", "") gives a profile with one secret and
// ShareOptions("", "") one with nothing to hide.
TSyncOptions ShareOptions(const std::string& source_password, const std::string& dest_password) {
  TSyncOptions o;
  o.Source = kSource;
  o.Destination = "/srv/copy";
  o.SourceUser = "alice";
  o.SourcePassword = source_password;
  o.DestPassword = dest_password;
  return o;
}

#ifndef _WIN32
// Follows links and drops the file type, which leaves the permission bits with setuid, setgid and
// sticky, so that a regular file of mode 0600 compares equal to 0600.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Sets the process's umask for the life of the object.
class UmaskScope {
 public:
  // umask() sets the new mask and returns the one it replaced, so a single call both applies mask
  // and saves what the destructor puts back.
  explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskScope() { ::umask(old_); }
  // A copy would restore the old mask when it died, while the first object was still meant to hold
  // its own.
  UmaskScope(const UmaskScope&) = delete;
  UmaskScope& operator=(const UmaskScope&) = delete;

 private:
  mode_t old_;
};

struct FirstSaveCase {
  const char* name;
  const char* source_password;
  const char* dest_password;
  mode_t umask;
  // With a password this is 0600 under each umask tried. Without one it is 0666 less the umask's
  // bits: 022 gives 0644, 027 gives 0640 and 0 gives 0666.
  mode_t mode;
};

class FirstSaveTest : public ::testing::TestWithParam<FirstSaveCase> {};

TEST_P(FirstSaveTest, IsPrivateWhenItHoldsAPasswordAndTakesTheUmaskOtherwise) {
  const FirstSaveCase& c = GetParam();
  TempDir dir;
  // Set after the TempDir is made and, being declared later, undone before it is removed, so the
  // case's umask does not touch the making or the removal of the test's own folder.
  UmaskScope mask(c.umask);
  // The test does not make the folder "new", so the save has to create it on the way to the file.
  const std::string path = dir / "new/p.zmp";
  std::string error, note;
  // The empty braces stand for the default choice of where passwords go, which is the profile
  // itself; that is what makes the file hold a secret here.
  ASSERT_TRUE(
      SaveProfile(path, ShareOptions(c.source_password, c.dest_password), &error, {}, &note))
      << error;
  EXPECT_EQ(ModeOf(path), c.mode);
  EXPECT_EQ(note, "");  // a new file narrows nothing
}

// The cases with umask 0 are the telling pair: nothing is masked, so the profile without a
// password comes out as 0666, and the 0600 of the one with passwords can come only from the save.
INSTANTIATE_TEST_SUITE_P(
    Cases, FirstSaveTest,
    ::testing::Values(FirstSaveCase{"SourcePassword", "s3cret", "", 022, 0600},
                      FirstSaveCase{"DestPassword", "", "s3cret", 022, 0600},
                      FirstSaveCase{"BothUnderAnOpenUmask", "a", "b", 0, 0600},
                      FirstSaveCase{"NoPassword", "", "", 022, 0644},
                      FirstSaveCase{"NoPasswordUnderAnOpenUmask", "", "", 0, 0666},
                      FirstSaveCase{"NoPasswordUnderAStrictUmask", "", "", 027, 0640}),
    [](const auto& info) { return std::string(info.param.name); });

// In the cases below, after is before with the bits outside 0600 removed when a password is saved,
// and equal to before otherwise. A note is expected just where the mode changed.
struct SaveOverCase {
  const char* name;
  mode_t before;
  bool password;
  mode_t after;
  const char* note;  // empty: none
};

class SaveOverTest : public ::testing::TestWithParam<SaveOverCase> {};

TEST_P(SaveOverTest, KeepsTheModeButNeverWiderThan0600WhileItHoldsAPassword) {
  const SaveOverCase& c = GetParam();
  TempDir dir;
  const std::string path = dir / "p.zmp";
  WriteFile(path, "[Zemlo Profile]\r\nSource=/a\r\n");
  // The mode is set explicitly because the one WriteFile leaves can depend on the umask; chmod is
  // not subject to it.
  ASSERT_EQ(::chmod(path.c_str(), c.before), 0);
  std::string error, note;
  ASSERT_TRUE(SaveProfile(path, ShareOptions(c.password ? "pw" : "", ""), &error, {}, &note))
      << error;
  EXPECT_EQ(ModeOf(path), c.after);
  EXPECT_EQ(note, c.note);
}

// ReadOnlyForItsOwner shows that narrowing takes bits away and adds none: 0400 stays 0400 and does
// not become 0600. The two cases without a password keep their group and other bits, so an
// ordinary profile can still be shared.
INSTANTIATE_TEST_SUITE_P(
    Cases, SaveOverTest,
    ::testing::Values(
        SaveOverCase{"ReadableByAll", 0644, true, 0600,
                     "It holds a password, so the save narrowed its mode from 0644 to 0600: other "
                     "users can no longer read it."},
        SaveOverCase{"WritableByTheGroup", 0660, true, 0600,
                     "It holds a password, so the save narrowed its mode from 0660 to 0600: other "
                     "users can no longer read it."},
        SaveOverCase{"ReadOnlyForItsOwner", 0400, true, 0400, ""},
        SaveOverCase{"AlreadyPrivate", 0600, true, 0600, ""},
        SaveOverCase{"ReadableByAllWithoutAPassword", 0644, false, 0644, ""},
        SaveOverCase{"GroupWritableWithoutAPassword", 0664, false, 0664, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PrivateSaveTest, AnyIniFileHoldingAPasswordIsPrivateAsSettingsIniWouldBe) {
  TempDir dir;
  // Fixes the mode of the files without a secret: 0666 less 022 is the 0644 expected below.
  UmaskScope mask(022);
  // The texts mark the border of what HoldsSecret() counts. The key counts in lower case too, and
  // a value of one blank is a password; an empty value, a keyring reference and a key that merely
  // starts with Password are not.
  struct Case {
    const char* text;
    bool holds;
  } cases[] = {
      {"[CompareTool]\r\nPath=/usr/bin/meld\r\n", false},
      {"[Proxy]\r\nProxyPassword=hunter2\r\n", true},
      {"[Proxy]\r\nproxypassword= \r\n", true},  // blanks are a password too
      {"[Proxy]\r\nProxyPassword=\r\n", false},
      {"[Proxy]\r\nProxyPassword=keyring:0123\r\n", false},
      {"[Proxy]\r\nPasswordHint=hunter2\r\n", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    IniFile ini;
    ini.Parse(c.text);
    EXPECT_EQ(ini.HoldsSecret(), c.holds) << c.text;
    // Each case gets a file of its own. Saving over an earlier one could carry over its mode, so a
    // 0600 left by a case with a password would spoil the 0644 expected of the next.
    const std::string path = dir / ("settings" + std::to_string(n++) + ".ini");
    std::string error;
    ASSERT_TRUE(ini.Save(path, &error)) << error;
    EXPECT_EQ(ModeOf(path), c.holds ? 0600u : 0644u) << c.text;
  }
}

// A profile in a folder where no temporary file can be made is rewritten in place: it is
// narrowed before the password reaches it.
TEST(PrivateSaveTest, AProfileRewrittenInPlaceIsNarrowedFirst) {
  TempDir dir;
  const std::string folder = dir / "ro";
  const std::string path = folder + "/p.zmp";
  WriteFile(path, "[Zemlo Profile]\r\nSource=/a\r\n");
  // The owner may write, which a rewrite in place needs, and others may read, which gives the save
  // something to narrow.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  // Root is not bound by a folder's mode and could still make a temporary file there, so the body
  // runs unprivileged. Its result tells the failures apart: 10 the folder could not be made
  // read-only, 11 the save failed, 12 the note does not speak of the narrowing.
  const int code = zemlo::testing::RunUnprivileged(
      [&] {
        // With 0555 no name can be added to the folder, while the file already in it can still be
        // opened for writing. That closes the way of replacing the file and leaves only the
        // rewrite in place.
        if (::chmod(folder.c_str(), 0555) != 0) return 10;
        std::string error, note;
        if (!SaveProfile(path, ShareOptions("pw", ""), &error, {}, &note)) return 11;
        return note.find("from 0644 to 0600") == std::string::npos ? 12 : 0;
      },
      {dir.path()});
  ASSERT_EQ(code, 0);
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_THAT(ReadFile(path), HasSubstr("SourcePassword=enc:"));
}

// One file as it is found on loading: its mode, the line that may hold a password, and whether it
// asks to be refused when others can read it.
struct ReadableCase {
  const char* name;
  mode_t mode;
  // Written into the file as it stands, so a case can give a protected, a clear or a keyring
  // value, or a line that is no password at all.
  const char* password_line;
  bool refuse;
  // kNothing: it runs without a word. kWarning: it runs, with a warning. kError: it does not run,
  // and the text goes to the error while the warning stays empty.
  enum { kNothing, kWarning, kError } expect;
};

class ReadableSecretsTest : public ::testing::TestWithParam<ReadableCase> {};

TEST_P(ReadableSecretsTest, AreWarnedAboutOrRefused) {
  const ReadableCase& c = GetParam();
  TempDir dir;
  const std::string path = dir / "p.zmp";
  WriteFile(path, std::string("[Zemlo Profile]\r\nSource=/a\r\nDestination=/b\r\n") +
                      c.password_line + "\r\n" + (c.refuse ? "RefuseReadableSecrets=1\r\n" : ""));
  ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
  TSyncOptions options;
  ProfileSecrets secrets;
  std::string error, warning;
  ASSERT_TRUE(LoadProfile(path, &options, &error, &secrets)) << error;
  // The refusal comes from this call and not from loading: LoadProfile succeeds in the kError case
  // too and only reports in secrets what the file holds. The check then weighs that against the
  // file's mode.
  const bool runs = CheckReadableSecrets(path, secrets, &warning, &error);
  switch (c.expect) {
    case ReadableCase::kNothing:
      EXPECT_TRUE(runs);
      EXPECT_EQ(warning, "");
      break;
    case ReadableCase::kWarning:
      EXPECT_TRUE(runs);
      EXPECT_EQ(warning, "Warning -- This profile holds a password that other users can read: " +
                             path + " (chmod 600 " + path + ")");
      break;
    case ReadableCase::kError:
      EXPECT_FALSE(runs);
      EXPECT_EQ(warning, "");
      EXPECT_EQ(error,
                "This profile holds a password that other users can read, and its "
                "RefuseReadableSecrets=1 refuses to run it so: " +
                    path + " (chmod 600 " + path + ")");
      break;
  }
}

// 0640 and 0604 try the group's and the others' read bit each alone; either is enough for a
// warning. NoPassword and PrivateWithTheRefusal set RefuseReadableSecrets=1 to show that it does
// nothing unless the file both holds a password and can be read by others.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadableSecretsTest,
    ::testing::Values(
        ReadableCase{"ProtectedAndReadableByAll", 0644, "DestPassword=enc:AAAA", false,
                     ReadableCase::kWarning},
        ReadableCase{"ClearAndReadableByTheGroup", 0640, "SourcePassword=typed", false,
                     ReadableCase::kWarning},
        ReadableCase{"ReadableByOthersOnly", 0604, "DestPassword=enc:AAAA", false,
                     ReadableCase::kWarning},
        ReadableCase{"Private", 0600, "DestPassword=enc:AAAA", false, ReadableCase::kNothing},
        ReadableCase{"KeptInTheKeyring", 0644, "DestPassword=keyring:abc", false,
                     ReadableCase::kNothing},
        ReadableCase{"NoPassword", 0644, "DestUser=bob", true, ReadableCase::kNothing},
        ReadableCase{"RefusedWhenReadable", 0644, "DestPassword=enc:AAAA", true,
                     ReadableCase::kError},
        ReadableCase{"PrivateWithTheRefusal", 0600, "DestPassword=enc:AAAA", true,
                     ReadableCase::kNothing}),
    [](const auto& info) { return std::string(info.param.name); });

// A path of plain characters stays bare. One with a blank or a quote goes into single quotes, and
// a single quote inside it closes the string, adds an escaped quote and opens it again, so it's
// becomes 'it'\''s'.
TEST(ReadableSecretsTest, TheFixCommandIsQuotedWhereTheShellNeedsIt) {
  EXPECT_EQ(MakePrivateCommand("/home/a/p.zmp"), "chmod 600 /home/a/p.zmp");
  EXPECT_EQ(MakePrivateCommand("/home/a/.config/Zemlo GUI/it's.zmp"),
            "chmod 600 '/home/a/.config/Zemlo GUI/it'\\''s.zmp'");
}
#endif  // !_WIN32

// --- Passwords kept in the keyring ---------------------------------------------------------

TEST(KeyringProfileTest, SaveKeepsThePasswordsInTheKeyringAndLoadReadsThemBack) {
  TempDir dir;
  FakeKeyring keyring;
  const std::string path = dir / "p.zmp";
  const ProfileSaveChoice in_keyring{PasswordStore::kKeyring, &keyring};
  std::string error;
  ASSERT_TRUE(SaveProfile(path, ShareOptions("src-pw", "dst-pw"), &error, in_keyring)) << error;
  const std::string text = ReadFile(path);
  EXPECT_THAT(text, Not(HasSubstr("enc:")));
  EXPECT_THAT(text, Not(HasSubstr("src-pw")));
  // One item for each password. The loop below tells them apart by the password stored, since an
  // identifier does not say which side it serves.
  ASSERT_EQ(keyring.items.size(), 2u);
  for (const auto& [id, entry] : keyring.items) {
    EXPECT_EQ(id.size(), 32u);
    // SourcePassword and DestPassword both end in "Password", so this one search finds the
    // reference of either side.
    EXPECT_THAT(text, HasSubstr("Password=keyring:" + id + "\r\n"));
    EXPECT_THAT(entry.item.profile, HasSubstr("p.zmp"));
    if (entry.password == "src-pw") {
      EXPECT_THAT(text, HasSubstr("SourcePassword=keyring:" + id));
      EXPECT_EQ(entry.item.share, "//nas/backup");
      EXPECT_EQ(entry.item.user, "alice");
    } else {
      EXPECT_EQ(entry.password, "dst-pw");
      EXPECT_EQ(entry.item.share, "");  // a local destination has no share root
    }
  }
#ifndef _WIN32
  // The file names the items and holds no password: nothing in it to hide.
  EXPECT_EQ(ModeOf(path) & 0044, 0044 & ~static_cast<mode_t>(::umask(::umask(0))));
#endif

  TSyncOptions loaded;
  ProfileSecrets secrets;
  // Reading back takes two steps in this order: LoadProfile puts the identifiers from the file
  // into secrets, and FetchKeyringPasswords uses them to fill in the passwords of loaded.
  ASSERT_TRUE(LoadProfile(path, &loaded, &error, &secrets)) << error;
  EXPECT_EQ(secrets.store(), PasswordStore::kKeyring);
  EXPECT_FALSE(secrets.holds_password);
  EXPECT_EQ(loaded.SourcePassword, "");  // not before the keyring gave it
  ASSERT_TRUE(FetchKeyringPasswords(secrets, &keyring, &loaded, &error)) << error;
  EXPECT_EQ(loaded.SourcePassword, "src-pw");
  EXPECT_EQ(loaded.DestPassword, "dst-pw");

  // A second save keeps the items the file names, with the new password.
  const std::string first_ids = text;
  ASSERT_TRUE(SaveProfile(path, ShareOptions("new-pw", "dst-pw"), &error, in_keyring)) << error;
  // The file is the same byte for byte because the new password went into the item it already
  // names. Fresh identifiers would change the text and leave the old items behind in the keyring,
  // which the count of two also rules out.
  EXPECT_EQ(ReadFile(path), first_ids);
  EXPECT_EQ(keyring.items.size(), 2u);
  ASSERT_TRUE(LoadProfile(path, &loaded, &error, &secrets)) << error;
  ASSERT_TRUE(FetchKeyringPasswords(secrets, &keyring, &loaded, &error)) << error;
  EXPECT_EQ(loaded.SourcePassword, "new-pw");

  // Back to the profile: the passwords are protected in the file again.
  ASSERT_TRUE(SaveProfile(path, ShareOptions("new-pw", ""), &error)) << error;
  ASSERT_TRUE(LoadProfile(path, &loaded, &error, &secrets)) << error;
  // secrets still carries the result of the keyring load when it is passed in again, so this also
  // shows that a load replaces what was there.
  EXPECT_EQ(secrets.store(), PasswordStore::kProfile);
  EXPECT_EQ(loaded.SourcePassword, "new-pw");
  EXPECT_THAT(ReadFile(path), HasSubstr("SourcePassword=enc:"));
  // A side without a password keeps its key with an empty value.
  EXPECT_THAT(ReadFile(path), HasSubstr("DestPassword=\r\n"));
}

TEST(KeyringProfileTest, AKeyringThatRefusesTheSaveLeavesTheFileAsItWas) {
  TempDir dir;
  FakeKeyring keyring;
  // Makes the fake refuse the request, with the reason below as its explanation; the error has to
  // pass that reason on.
  keyring.status = KeyringStatus::kLocked;
  keyring.reason = "the collection is locked";
  const std::string path = dir / "p.zmp";
  WriteFile(path, "[Zemlo Profile]\r\nSource=/old\r\n");
  std::string error;
  EXPECT_FALSE(
      SaveProfile(path, ShareOptions("pw", ""), &error, {PasswordStore::kKeyring, &keyring}));
  EXPECT_EQ(error,
            "Could not keep the source password in the keyring (Fake keyring): the collection is "
            "locked. The profile was not saved.");
  // The keyring has to accept the password before the file is touched. Otherwise a refusal could
  // leave a profile that refers to an item that was never made.
  EXPECT_EQ(ReadFile(path), "[Zemlo Profile]\r\nSource=/old\r\n");
}

struct FetchCase {
  const char* name;
  KeyringStatus status;
  // Matched as a part of the line, so it need not reach to the line's end.
  const char* says;  // what the line says after "... (Fake keyring): "
};

class FetchFailureTest : public ::testing::TestWithParam<FetchCase> {};

TEST_P(FetchFailureTest, SaysWhichPasswordWhyAndHowToFixIt) {
  const FetchCase& c = GetParam();
  FakeKeyring keyring;
  keyring.status = c.status;
  keyring.reason = "the reason";
  ProfileSecrets secrets;
  // Set by hand, with no profile file involved. Only the destination has an identifier, so the
  // line must name the destination password.
  secrets.dest_keyring_id = "0123abcd";
  // Both sides start with an old password. A failed fetch has to empty both, also the source's,
  // which has no keyring item here, so that no run can go on with a stale one.
  TSyncOptions options = ShareOptions("stale", "stale");
  options.DestUser = "bob";
  std::string line;
  EXPECT_FALSE(FetchKeyringPasswords(secrets, &keyring, &options, &line));
  EXPECT_THAT(line, HasSubstr(std::string("Error -- Could not read the destination password "
                                          "from the keyring (Fake keyring): ") +
                              c.says));
  EXPECT_EQ(options.SourcePassword, "");
  EXPECT_EQ(options.DestPassword, "");
}

// NoKeyring and Refused expect the keyring's own reason inside the line, while the texts for
// Locked and Missing do without it. Missing names the identifier twice, the second time in the
// command that would make the item.
INSTANTIATE_TEST_SUITE_P(
    Cases, FetchFailureTest,
    ::testing::Values(
        FetchCase{"NoKeyring", KeyringStatus::kUnavailable,
                  "there is no keyring to ask (the reason). Run the profile in a desktop session "
                  "that has one; for unattended runs (cron, a timer) keep the password in a "
                  "profile of mode 0600 owned by the user the job runs as instead."},
        FetchCase{"Locked", KeyringStatus::kLocked, "the keyring that holds it is locked."},
        FetchCase{"Missing", KeyringStatus::kMissing,
                  "it has no item 0123abcd. Enter the password under Credentials... in the "
                  "window and save the profile with \"Keep passwords in the system keyring\" "
                  "ticked, or make the item with: fake-store 0123abcd"},
        FetchCase{"Refused", KeyringStatus::kFailed, "the keyring refused (the reason)."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeyringProfileTest, AReferenceThatNamesNoUsableItemIsAProfileError) {
  TempDir dir;
  const std::string path = dir / "p.zmp";
  // In turn: no identifier, only blanks, a blank in the middle and a quote character. Each fails
  // while the profile is loaded, before any keyring is asked.
  for (const char* value : {"keyring:", "keyring:   ", "keyring:a b", "keyring:x\"y"}) {
    WriteFile(path, std::string("[Zemlo Profile]\r\nSource=/a\r\nDestPassword=") + value + "\r\n");
    TSyncOptions options;
    std::string error;
    EXPECT_FALSE(LoadProfile(path, &options, &error)) << value;
    EXPECT_THAT(error, HasSubstr("The profile's DestPassword names no usable keyring item"))
        << value;
  }
  // Blanks around an identifier are forgiven, as around numbers.
  WriteFile(path, "[Zemlo Profile]\r\nSource=/a\r\nDestPassword=keyring: abc \r\n");
  TSyncOptions options;
  ProfileSecrets secrets;
  std::string error;
  ASSERT_TRUE(LoadProfile(path, &options, &error, &secrets)) << error;
  EXPECT_EQ(secrets.dest_keyring_id, "abc");
}

// Profiles written on Linux with the default key phrase load with their password on every system.
TEST(ProtectedPasswordTest, APasswordProtectedOnLinuxLoadsOnEverySystem) {
  TempDir dir;
  const std::string path = dir / "p.zmp";
  // The protected text is a constant and not made by ProtectPassword here. A change to the
  // encoding that still read back its own output would pass a round trip, but would fail on this
  // text as it would on profiles users already have.
  WriteFile(
      path,
      "[Zemlo Profile]\r\nSource=/a\r\nDestPassword=enc:AQECAwQFBgcIDqEQ0nqa1i7JriMqpg==\r\n");
  TSyncOptions options;
  ProfileSecrets secrets;
  std::string error;
  ASSERT_TRUE(LoadProfile(path, &options, &error, &secrets)) << error;
  EXPECT_EQ(options.DestPassword, "Nas-pa55!");
  EXPECT_TRUE(secrets.holds_password);
  EXPECT_EQ(secrets.store(), PasswordStore::kProfile);
}

#ifdef _WIN32
// The current user's SID as text ("S-1-5-21-...").
std::string CurrentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  // Called without a buffer, this fails on purpose and only sets size to the bytes needed; the
  // second call fills the buffer. The SID pointer taken from it points into the buffer, so the
  // text has to be made while the buffer lives.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  std::string text;
  if (GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    char* sid = nullptr;
    if (ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
      text = sid;
      // The conversion allocates the text with LocalAlloc, so it is copied into the string and
      // then released with LocalFree.
      LocalFree(sid);
    }
  }
  CloseHandle(token);
  return text;
}

// The access list of path as SDDL text (the "D:" part), empty when it cannot be read.
std::string AccessListOf(const std::string& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL dacl = nullptr;
  // Only the access list is asked for, so the text holds no owner or group and can be compared
  // whole. dacl points into descriptor and is not freed by itself; freeing descriptor releases
  // both.
  if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return {};
  }
  char* text = nullptr;
  std::string sddl;
  if (ConvertSecurityDescriptorToStringSecurityDescriptorA(
          descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    sddl = text;
    LocalFree(text);
  }
  LocalFree(descriptor);
  return sddl;
}

// True when the file system keeps an access list given to a file: a file made with one for
// everyone's reading reads back with it (Wine keeps them only where it may store them beside the
// file). *seen: what it read back.
bool KeepsAccessLists(const std::string& folder, std::string* seen) {
  const std::string probe = folder + "\\probe";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // In this text P shuts out entries inherited from the folder, A allows, FR is reading a file and
  // WD is everyone. A file system that keeps the list gives back exactly the same text.
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P(A;;FR;;;WD)", SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return false;
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  // The list allows reading only, yet the handle gets write access: a new file's list binds later
  // opens, not the one that creates it. CREATE_NEW makes this fail if the name exists, so an older
  // file's list is never taken for the probe's.
  HANDLE h = CreateFileA(probe.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  LocalFree(descriptor);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  *seen = AccessListOf(probe);
  const bool kept = *seen == "D:P(A;;FR;;;WD)";
  DeleteFileA(probe.c_str());
  return kept;
}

TEST(PrivateSaveTest, AProfileHoldingAPasswordGetsAnAccessListForTheUserAlone) {
  TempDir dir;
  std::string seen;
  // Without this check the comparisons below would fail because of the file system and not because
  // of the save. The skip message shows what was read back.
  if (!KeepsAccessLists(dir.path(), &seen)) {
    GTEST_SKIP() << "this file system (Wine without a place to store them) keeps no access "
                    "lists given to files: D:P(A;;FR;;;WD) read back as \""
                 << seen << "\"";
  }
  const std::string user = CurrentUserSid();
  ASSERT_FALSE(user.empty());
  const std::string path = dir / "p.zmp";
  std::string error, note;
  ASSERT_TRUE(SaveProfile(path, ShareOptions("pw", ""), &error, {}, &note)) << error;
  // A single entry, full access for the user's SID, and P to keep out what the folder would pass
  // on.
  EXPECT_EQ(AccessListOf(path), "D:P(A;;FA;;;" + user + ")");
  EXPECT_FALSE(ReadableByOthers(path));
  EXPECT_EQ(note, "");

  // A profile that everyone may read loads with the warning, and a save makes it private.
  PSECURITY_DESCRIPTOR open = nullptr;
  // The same list with a second entry that lets everyone read.
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(
      ("D:P(A;;FA;;;" + user + ")(A;;FR;;;WD)").c_str(), SDDL_REVISION_1, &open, nullptr));
  PACL dacl = nullptr;
  BOOL present = FALSE, defaulted = FALSE;
  ASSERT_TRUE(GetSecurityDescriptorDacl(open, &present, &dacl, &defaulted));
  // The PROTECTED flag keeps the folder's inheritable entries from being added, so the file has
  // just the two entries. dacl points into open, which is why open is freed only after this call.
  ASSERT_EQ(SetNamedSecurityInfoA(const_cast<char*>(path.c_str()), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, dacl, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  LocalFree(open);
  ASSERT_TRUE(ReadableByOthers(path));
  TSyncOptions options;
  ProfileSecrets secrets;
  std::string warning;
  ASSERT_TRUE(LoadProfile(path, &options, &error, &secrets)) << error;
  ASSERT_TRUE(CheckReadableSecrets(path, secrets, &warning, &error));
  EXPECT_EQ(warning, "Warning -- This profile holds a password that other users can read: " + path +
                         " (icacls \"" + path + "\" /inheritance:r /grant:r \"%USERNAME%\":F)");
  // The options come from the load above, so the password read from the file is saved again. The
  // note is filled this time because the file existed with a wider list; the first save made a new
  // file and had nothing to narrow.
  ASSERT_TRUE(SaveProfile(path, options, &error, {}, &note)) << error;
  EXPECT_EQ(note,
            "It holds a password, so the save narrowed its access list to you alone: other users "
            "can no longer read it.");
  EXPECT_EQ(AccessListOf(path), "D:P(A;;FA;;;" + user + ")");
}
#endif  // _WIN32

}  // namespace
}  // namespace zemlo
