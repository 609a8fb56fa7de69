/*
 * Loads Qt's `qtbase_ja` catalogue and installs it for the whole application.
 */
#include "ui/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace rz::ui {

bool install_toolkit_translations(QCoreApplication& app) {
    // Installing takes no ownership; as the application's child the translator stays alive while
    // it is in use.
    auto* translator = new QTranslator(&app);
    if (!translator->load(QStringLiteral("qtbase_ja"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    return true;
}

}  // namespace rz::ui
