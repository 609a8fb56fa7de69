// The toolkit's own texts (the standard buttons of message boxes) in Japanese,
// like every other text of the window.
#pragma once

class QCoreApplication;

namespace rz::ui {

// Loads and installs the toolkit's Japanese translations, whatever the
// system's language. Returns false when they are not installed (the standard
// buttons then keep the toolkit's English texts).
bool install_toolkit_translations(QCoreApplication& app);

}  // namespace rz::ui
