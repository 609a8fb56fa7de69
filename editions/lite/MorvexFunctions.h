// Edition profile of the shipped (lite) edition: every optional function off.
// Exchanging this file is what makes an edition; entries may be left out, in
// which case a switch counts as on and the settings file is "MorvexPro.ini".
// The switches are rz::profile::Switch enumerators, named bare where the list
// is read (`using enum`), so a misspelt one does not compile.
#pragma once

#include "profile/profile.h"

// clang-format off
#define MORVEX_FUNCTIONS                           \
    {DEFAULT_INI_FILENAME, "MorvexLite.ini"},      \
    {USE_SELF_GRADE_CORRECT, false},               \
    {USE_SELF_GRADE_INCORRECT, false},             \
    {USE_OX_BUTTONS, false},                       \
    {USE_SAVE_ANSWER, false},                      \
    {USE_TOGGLE_ANSWER_EXPLAIN, false},            \
    {USE_BOOKMARK_TOGGLE, false},                  \
    {USE_BOOKMARK_CLEAR_ALL, false},               \
    {USE_BOOKMARK_NEXT, false},                    \
    {USE_TOPIC_REVIEW, false},                     \
    {USE_DUE_REVIEW, false}
// clang-format on
