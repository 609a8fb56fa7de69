// Edition profile of the full (pro) edition: every optional function on, and
// no settings-file name, so the program uses "MorvexPro.ini". The switches
// are rz::profile::Switch enumerators (see editions/lite/MorvexFunctions.h).
#pragma once

#include "profile/profile.h"

// clang-format off
#define MORVEX_FUNCTIONS                    \
    {USE_SELF_GRADE_CORRECT, true},         \
    {USE_SELF_GRADE_INCORRECT, true},       \
    {USE_OX_BUTTONS, true},                 \
    {USE_SAVE_ANSWER, true},                \
    {USE_TOGGLE_ANSWER_EXPLAIN, true},      \
    {USE_BOOKMARK_TOGGLE, true},            \
    {USE_BOOKMARK_CLEAR_ALL, true},         \
    {USE_BOOKMARK_NEXT, true},              \
    {USE_TOPIC_REVIEW, true},               \
    {USE_DUE_REVIEW, true}
// clang-format on
