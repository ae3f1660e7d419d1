// A fresh working directory for one test, so config/ and tmp/ never touch the developer's own files.
#pragma once

#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include <string>

namespace corvane::test {

class ScratchDir {
  public:
    ScratchDir() : previous_(QDir::currentPath()) { QDir::setCurrent(dir_.path()); }
    ~ScratchDir() { QDir::setCurrent(previous_); }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    QString path() const { return dir_.path(); }
    std::string file(const QString& relative) const {
        return QDir(dir_.path()).filePath(relative).toStdString();
    }

  private:
    QString previous_;
    QTemporaryDir dir_;
};

// Reads a whole file as bytes ("" when missing).
std::string read_file(const std::string& path);
// Writes bytes, creating parent directories.
void write_file(const std::string& path, const std::string& bytes);

}  // namespace corvane::test
