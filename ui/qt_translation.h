#pragma once
// Qt's own texts (the standard buttons, the file chooser) in Chinese, to match
// the window's texts: loaded from the system's Qt translations when present.
class QCoreApplication;

namespace zn417 {

// Installs qtbase_zh_CN on the application; false when the system does not have it
// (the stock texts then stay English).
bool loadQtChineseTranslation(QCoreApplication& app);

}  // namespace zn417
