/*
 * Looks the catalogue up in the translations folder that Qt itself reports and gives the
 * translator to the application as its parent, so only a failed load deletes it here.
 */
#include "ui/qt_translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace zn417 {

bool loadQtChineseTranslation(QCoreApplication& app) {
    auto* translator = new QTranslator(&app);  // lives as long as the application
    if (!translator->load("qtbase_zh_CN", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

}  // namespace zn417
