/*
 * Finds the directory that holds the shipped assets and builds paths into it. resource_path takes
 * the base from resource_base_dir, which searches once through find_resource_base and keeps the
 * answer for the life of the process; resource_path_in then joins the two and adapts icon names
 * for macOS.
 */
#include "app/resources.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSysInfo>

namespace corvane {

std::string resource_path_in(const std::string& base_dir, const std::string& relative_path, bool is_mac) {
    std::string rel = relative_path;
    const std::string ico = ".ico";
    if (is_mac && rel.size() >= ico.size() && rel.compare(rel.size() - ico.size(), ico.size(), ico) == 0) {
        // The ending decides whether anything changes, but the loop replaces each match:
        // "a.ico/b.ico" becomes "a.png/b.png". Both suffixes have four characters, so pos + 4
        // resumes just after the replacement.
        for (auto pos = rel.find(ico); pos != std::string::npos; pos = rel.find(ico, pos + 4)) {
            rel.replace(pos, ico.size(), ".png");
        }
    }
    return QDir(QString::fromStdString(base_dir)).filePath(QString::fromStdString(rel)).toStdString();
}

std::string find_resource_base(const std::string& exe_dir_text, const std::string& install_datadir) {
    const QString exe_dir = QString::fromStdString(exe_dir_text);
    const QStringList candidates = {
        exe_dir,
        QDir(exe_dir).filePath(QStringLiteral("../share/corvane")),
        QString::fromStdString(install_datadir),
    };
    for (const QString& dir : candidates) {
        // An empty candidate is skipped because QDir takes an empty path for the current
        // directory.
        if (!dir.isEmpty() && QFileInfo(QDir(dir).filePath(QStringLiteral("assets"))).isDir()) {
            return QDir::cleanPath(QDir(dir).absolutePath()).toStdString();
        }
    }
    return exe_dir_text;
}

std::string resource_base_dir() {
    // applicationDirPath() is read from /proc/self/exe, so a program found through PATH or started through
    // a symlink still finds its own directory, not the caller's working directory.
    static const std::string base =
        find_resource_base(QCoreApplication::applicationDirPath().toStdString(), CORVANE_INSTALL_DATADIR);
    return base;
}

std::string resource_path(const std::string& relative_path, bool is_mac) {
    return resource_path_in(resource_base_dir(), relative_path, is_mac);
}

bool running_on_mac() {
    return QSysInfo::kernelType() == QLatin1String("darwin");
}

}  // namespace corvane
