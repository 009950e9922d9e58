// A fresh, empty home folder for tests of the folders the dialogs start in:
// HOME points at a temporary folder (with no XDG settings of its own) until
// the object goes.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>
#include <QtGlobal>

namespace tessaly::test {

class TempHome {
 public:
  TempHome() : old_home_(qgetenv("HOME")), old_config_(qgetenv("XDG_CONFIG_HOME")) {
    qputenv("HOME", dir_.path().toUtf8());
    qunsetenv("XDG_CONFIG_HOME");
  }
  ~TempHome() {
    qputenv("HOME", old_home_);
    if (old_config_.isNull())
      qunsetenv("XDG_CONFIG_HOME");
    else
      qputenv("XDG_CONFIG_HOME", old_config_);
  }
  QString path() const { return dir_.path(); }
  // Makes the folder `name` in the home folder and returns its path.
  QString make_folder(const QString& name) const {
    QDir(dir_.path()).mkdir(name);
    return QDir(dir_.path()).filePath(name);
  }

 private:
  QTemporaryDir dir_;
  QByteArray old_home_, old_config_;
};

}  // namespace tessaly::test
