/*
 * Builds the interface font from one ordered family list, used both on each font made here and as
 * a process-wide substitution for fonts that name only the main family.
 */
#include "ui/fonts.h"

namespace rz::ui {

QStringList ui_font_fallbacks() {
    QStringList families;
#ifdef _WIN32
    families << QStringLiteral("Meiryo UI") << QStringLiteral("MS UI Gothic");
#endif
    families << QString::fromUtf8(kUiFontFallback);
    return families;
}

void register_font_fallback() {
    // The initialiser of a function-local static runs once, even when first calls coincide.
    static const bool done = [] {
        QFont::insertSubstitutions(QString::fromUtf8(kUiFontFamily), ui_font_fallbacks());
        return true;
    }();
    (void)done;
}

QFont ui_font(int point_size, bool bold) {
    register_font_fallback();
    QFont f;
    f.setFamilies(QStringList{QString::fromUtf8(kUiFontFamily)} + ui_font_fallbacks());
    f.setPointSize(point_size);
    f.setBold(bold);
    return f;
}

}  // namespace rz::ui
