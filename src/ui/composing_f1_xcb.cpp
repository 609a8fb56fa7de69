/*
 * Takes a plain F1 press out of the X event stream while the answer box is composing, and queues
 * the judgement instead. Each native event passes through nativeEventFilter, where returning true
 * ends its processing and false lets it continue to Qt. A taken press leaves its key code behind
 * so that the matching release is taken too. The key codes for F1 are read from the server on
 * first need and again after a keymap change.
 */
#include "ui/composing_f1.h"

#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <algorithm>
#include <memory>

namespace rz::ui {

namespace {

constexpr std::uint32_t kKeysymF1 = 0xffbe;  // XK_F1
// Shift, Control, Mod1 (Alt) and Mod4 (Super) make it another key
// combination; Lock and NumLock do not.
constexpr std::uint16_t kChordModifiers =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

}  // namespace

ComposingF1Filter::ComposingF1Filter(QPlainTextEdit* answer_box, std::function<void()> judge,
                                     QObject* parent)
    : QObject(parent), answer_box_(answer_box), judge_(std::move(judge)) {
    // Both a missing application object and a platform other than X11 leave connection_ null.
    if (auto* x11 =
            qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr) {
        connection_ = x11->connection();
    }
    // Other platforms deliver no X events: the filter then never acts.
    if (connection_) QCoreApplication::instance()->installNativeEventFilter(this);
}

// Asks the server for the whole keymap and waits for the reply, so callers should keep the result.
// Without a connection or a usable reply the list is empty; several keys may carry the same
// symbol.
std::vector<std::uint8_t> ComposingF1Filter::keycodes_for(xcb_connection_t* connection,
                                                          std::uint32_t keysym) {
    std::vector<std::uint8_t> found;
    if (!connection) return found;
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const int first = setup->min_keycode;
    // Both ends are included: key codes 8 to 255 give 248 entries.
    const int count = setup->max_keycode - setup->min_keycode + 1;
    // xcb allocates the reply with malloc, so it has to be released with free.
    const std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> reply(
        xcb_get_keyboard_mapping_reply(
            connection,
            xcb_get_keyboard_mapping(connection, static_cast<xcb_keycode_t>(first),
                                     static_cast<std::uint8_t>(count)),
            nullptr),
        &std::free);
    if (!reply || reply->keysyms_per_keycode == 0) return found;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
    const int per_key = reply->keysyms_per_keycode;
    const int listed = xcb_get_keyboard_mapping_keysyms_length(reply.get()) / per_key;
    // The table is flat, with per_key symbols for each key and the unshifted one first. With 7 per
    // key and a first code of 8, i = 59 reads entry 413 and stands for key code 67. The smaller
    // bound keeps a short reply from being read past its end.
    for (int i = 0; i < std::min(count, listed); ++i) {
        if (syms[i * per_key] == keysym) found.push_back(static_cast<std::uint8_t>(first + i));
    }
    return found;
}

bool ComposingF1Filter::_is_f1(std::uint8_t keycode) {
    if (keymap_stale_) {
        f1_keycodes_ = keycodes_for(connection_, kKeysymF1);
        keymap_stale_ = false;
    }
    return std::find(f1_keycodes_.begin(), f1_keycodes_.end(), keycode) != f1_keycodes_.end();
}

bool ComposingF1Filter::nativeEventFilter(const QByteArray& event_type, void* message, qintptr*) {
    if (event_type != "xcb_generic_event_t" || !message) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit only marks events sent by another client, so it is masked off before comparing
    // types.
    switch (event->response_type & 0x7f) {
        case XCB_MAPPING_NOTIFY:
            // Only marked here and read again at the next key check; the event itself goes on to
            // Qt, which needs it too.
            keymap_stale_ = true;
            return false;
        case XCB_KEY_RELEASE: {
            const auto* key = static_cast<const xcb_key_release_event_t*>(message);
            // A key code is never negative, so -1 matches no release. Modifiers and focus are not
            // checked again, as either may have changed since the press.
            if (key->detail != swallow_release_of_) return false;
            swallow_release_of_ = -1;
            return true;
        }
        case XCB_KEY_PRESS:
            break;
        default:
            return false;
    }
    const auto* key = static_cast<const xcb_key_press_event_t*>(message);
    // Modifiers are tested first, so a chord never causes a keymap request.
    if ((key->state & kChordModifiers) != 0 || !_is_f1(key->detail)) return false;
    if (!_aimed_at_composing_box(key->event)) return false;
    swallow_release_of_ = key->detail;
    _judge_later();
    return true;
}

}  // namespace rz::ui
