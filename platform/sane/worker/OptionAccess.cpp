#include "worker/OptionAccess.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform::sane::worker {

namespace {

// Finds an active option by name.
const SANE_Option_Descriptor* findActive(SANE_Handle handle, const char* name, SANE_Int* index)
{
    // Option 0 holds the number of options, and that count includes option 0 itself, so the scan
    // runs from 1 to count - 1.
    SANE_Int count = 0;
    if (sane_control_option(handle, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD)
        return nullptr;
    for (SANE_Int i = 1; i < count; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle, i);
        if (d && d->name && std::strcmp(d->name, name) == 0) {
            // The first option with the name decides the result: if it is inactive the result is
            // null, and the scan does not go on to later options.
            if (!SANE_OPTION_IS_ACTIVE(d->cap))
                return nullptr;
            *index = i;
            return d;
        }
    }
    return nullptr;
}

bool isSingleNumber(const SANE_Option_Descriptor* d)
{
    // Only options holding one word qualify. An array option has a size of several words and is
    // rejected.
    return (d->type == SANE_TYPE_INT || d->type == SANE_TYPE_FIXED) &&
           d->size == static_cast<SANE_Int>(sizeof(SANE_Word));
}

double toDouble(const SANE_Option_Descriptor* d, SANE_Word w)
{
    return d->type == SANE_TYPE_FIXED ? SANE_UNFIX(w) : static_cast<double>(w);
}

SANE_Word toWord(const SANE_Option_Descriptor* d, double v)
{
    if (d->type == SANE_TYPE_FIXED)
        return SANE_FIX(std::clamp(v, -32767.0, 32767.0));
    // Rounds to the nearest integer, so 299.6 becomes 300. The clamp keeps the cast within
    // SANE_Word's range.
    return static_cast<SANE_Word>(std::lround(std::clamp(v, -2147483647.0, 2147483647.0)));
}

std::vector<char> valueBuffer(const SANE_Option_Descriptor* d)
{
    // The buffer holds at least one word, plus one zero byte so that a string filling the whole
    // option still ends. For example, a size of 8 gives 9 bytes.
    return std::vector<char>(std::max<std::size_t>(d->size, sizeof(SANE_Word)) + 1, 0);
}

} // namespace

NumericOption readNumericOption(SANE_Handle handle, const char* name)
{
    NumericOption option;
    SANE_Int index = 0;
    const SANE_Option_Descriptor* d = findActive(handle, name, &index);
    // An inactive, non-numeric, array or read-only option comes back default-constructed, before
    // present is set.
    if (!d || !isSingleNumber(d) || !SANE_OPTION_IS_SETTABLE(d->cap))
        return option;
    SANE_Word word = 0;
    if (sane_control_option(handle, index, SANE_ACTION_GET_VALUE, &word, nullptr) !=
        SANE_STATUS_GOOD)
        return option;
    option.present = true;
    option.fixed = d->type == SANE_TYPE_FIXED;
    option.value = toDouble(d, word);
    NumericConstraint& c = option.constraint;
    if (d->constraint_type == SANE_CONSTRAINT_RANGE && d->constraint.range) {
        c.kind = NumericConstraint::Kind::Range;
        c.min = toDouble(d, d->constraint.range->min);
        c.max = toDouble(d, d->constraint.range->max);
        c.quant = toDouble(d, d->constraint.range->quant);
    } else if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST && d->constraint.word_list &&
               d->constraint.word_list[0] > 0) {
        c.kind = NumericConstraint::Kind::List;
        for (SANE_Int i = 1; i <= d->constraint.word_list[0]; ++i)
            c.values.push_back(toDouble(d, d->constraint.word_list[i]));
        c.min = *std::min_element(c.values.begin(), c.values.end());
        c.max = *std::max_element(c.values.begin(), c.values.end());
    }
    return option;
}

StringOption readStringOption(SANE_Handle handle, const char* name)
{
    StringOption option;
    SANE_Int index = 0;
    const SANE_Option_Descriptor* d = findActive(handle, name, &index);
    // Unlike the numeric reader, this one does not check whether the option can be set, so
    // read-only strings are read as well.
    if (!d || d->type != SANE_TYPE_STRING || d->size <= 0)
        return option;
    std::vector<char> buffer = valueBuffer(d);
    if (sane_control_option(handle, index, SANE_ACTION_GET_VALUE, buffer.data(), nullptr) !=
        SANE_STATUS_GOOD)
        return option;
    option.present = true;
    option.value = buffer.data();
    if (d->constraint_type == SANE_CONSTRAINT_STRING_LIST && d->constraint.string_list)
        for (const SANE_String_Const* s = d->constraint.string_list; *s; ++s)
            option.choices.emplace_back(*s);
    return option;
}

SANE_Status writeNumericOption(SANE_Handle handle, const char* name, double value, bool* adjusted)
{
    if (adjusted)
        *adjusted = false;
    SANE_Int index = 0;
    const SANE_Option_Descriptor* d = findActive(handle, name, &index);
    if (!d || !isSingleNumber(d) || !SANE_OPTION_IS_SETTABLE(d->cap))
        return SANE_STATUS_UNSUPPORTED;
    const SANE_Word wanted = toWord(d, value);
    SANE_Word word = wanted;
    SANE_Int info = 0;
    const SANE_Status status =
        sane_control_option(handle, index, SANE_ACTION_SET_VALUE, &word, &info);
    if (adjusted)
        *adjusted = status == SANE_STATUS_GOOD && ((info & SANE_INFO_INEXACT) || word != wanted);
    return status;
}

SANE_Status writeStringOption(SANE_Handle handle, const char* name, const std::string& value)
{
    SANE_Int index = 0;
    const SANE_Option_Descriptor* d = findActive(handle, name, &index);
    if (!d || d->type != SANE_TYPE_STRING || !SANE_OPTION_IS_SETTABLE(d->cap))
        return SANE_STATUS_UNSUPPORTED;
    // The value and its terminator must fit in the option's size, so a size of 32 allows at most
    // 31 characters.
    if (value.size() >= static_cast<std::size_t>(d->size))
        return SANE_STATUS_INVAL;
    std::vector<char> buffer = valueBuffer(d);
    std::memcpy(buffer.data(), value.c_str(), value.size() + 1);
    return sane_control_option(handle, index, SANE_ACTION_SET_VALUE, buffer.data(), nullptr);
}

SANE_Status writeBoolOption(SANE_Handle handle, const char* name, bool value)
{
    SANE_Int index = 0;
    const SANE_Option_Descriptor* d = findActive(handle, name, &index);
    if (!d || d->type != SANE_TYPE_BOOL || !SANE_OPTION_IS_SETTABLE(d->cap))
        return SANE_STATUS_UNSUPPORTED;
    SANE_Bool word = value ? SANE_TRUE : SANE_FALSE;
    return sane_control_option(handle, index, SANE_ACTION_SET_VALUE, &word, nullptr);
}

} // namespace platform::sane::worker
