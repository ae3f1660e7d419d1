/*
 * Checks that reading the licence yields either its text or a message that says why it cannot be
 * shown. One test runs through good, missing, badly encoded and non-regular files. The other takes
 * away read permission, which needs a child process when the tests run as root.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "core/licence_text.h"
#include "support/scratch_dir.h"

using corvane::read_licence_text;
using corvane::test::ScratchDir;
using corvane::test::write_file;

namespace {

const QString kNotFound = QStringLiteral(
    "License file not found. Please ensure the LICENSE.md file exists in the application directory.");
const QString kDenied =
    QStringLiteral("Permission denied. Please ensure the script has read access to LICENSE.md.");

TEST(LicenceText, ContentOrTheReasonItCannotBeShown) {
    ScratchDir dir;
    write_file(dir.file("good.md"), "Licence \xC3\xA9t\xC3\xA9\n\xF0\x9F\x8E\x99 end");
    // In the four bad files the reported offset is a count of bytes from zero to where the bad
    // sequence starts. In cut.md three letters come before a sequence that ends too soon, so its
    // first byte, at offset 3, is named and not the end of the file.
    write_file(dir.file("stray.md"), "ok\xFF rest");
    write_file(dir.file("overlong.md"), "a\xC0\xAF");
    write_file(dir.file("surrogate.md"), "ab\xED\xA0\x80");
    write_file(dir.file("cut.md"), "abc\xE2\x82");
    // A directory is there but cannot be read as a file, so it reaches the message for other
    // errors.
    std::filesystem::create_directory(dir.file("folder.md"));
    const QString encoding = QStringLiteral("Error reading license file due to encoding issue: ");

    const struct {
        const char* file;
        QString shown;
    } cases[] = {
        {"good.md", QStringLiteral("Licence \u00e9t\u00e9\n") + QString::fromUcs4(U"\U0001F399") +
                        QStringLiteral(" end")},
        {"missing.md", kNotFound},
        {"stray.md", encoding + QStringLiteral("byte 0xff at offset 2 is not valid UTF-8")},
        {"overlong.md", encoding + QStringLiteral("byte 0xc0 at offset 1 is not valid UTF-8")},
        {"surrogate.md", encoding + QStringLiteral("byte 0xed at offset 2 is not valid UTF-8")},
        {"cut.md", encoding + QStringLiteral("byte 0xe2 at offset 3 is not valid UTF-8")},
        {"folder.md",
         QStringLiteral("An unexpected error occurred while reading the license file: Is a directory")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_licence_text(dir.file(QString::fromLatin1(c.file))), c.shown) << c.file;
}

TEST(LicenceText, UnreadableFileIsPermissionDenied) {
    ScratchDir dir;
    const std::string path = dir.file(QStringLiteral("LICENSE.md"));
    write_file(path, "text");
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    if (geteuid() != 0) {
        EXPECT_EQ(read_licence_text(path), kDenied);
        return;
    }
    // Root reads any file, so the check runs in a child that has given up root for "nobody".
    ASSERT_EQ(chmod(dir.path().toStdString().c_str(), 0755), 0);
    // The directory was opened to others just above; otherwise the child could be refused at the
    // directory and never reach the file's own mode.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first, because after setuid the process may no longer change it. _exit
        // leaves without running the destructors and exit handlers copied from the parent.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        _exit(read_licence_text(path) == kDenied ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // The child's exit code tells the cases apart: 2 for a failed switch of user, 1 for a wrong
    // message, 0 for the right one.
    ASSERT_NE(WEXITSTATUS(status), 2) << "could not switch to the unprivileged user";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "an unreadable file was not reported as permission denied";
}

}  // namespace
