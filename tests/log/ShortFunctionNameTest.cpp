/*
 * Checks AbstractStringAppender::shortFunctionName against full function signatures in the MSVC
 * and GCC styles the suites are named for, plus degenerate and null input. Each case pairs a
 * signature with the name expected back: return types, calling conventions, parameter lists,
 * qualifiers and template arguments are dropped, and the scope is kept. Operators keep their
 * symbol, and lambdas end in "::lambda". The parametrized test compares the result with a QString
 * built from the expected Latin-1 text.
 */
#include "AbstractStringAppender.h"
#include "QStringPrinter.h"

#include <gtest/gtest.h>

namespace Nvx::Util {
namespace {

struct ShortNameCase {
    const char* signature;
    const char* shortName;
};

// gtest prints the parameter with this, so a failing case shows its quoted signature.
void PrintTo(const ShortNameCase& c, std::ostream* os)
{
    *os << '"' << c.signature << '"';
}

class ShortFunctionName : public ::testing::TestWithParam<ShortNameCase> {};

TEST_P(ShortFunctionName, ReducesSignatureToQualifiedName)
{
    EXPECT_EQ(AbstractStringAppender::shortFunctionName(GetParam().signature),
              QString::fromLatin1(GetParam().shortName));
}

// Calling conventions such as __thiscall and the class and struct keywords are dropped along with
// the parameters. A function returning a function pointer reduces to getHandler, and "operator <"
// loses its space.
INSTANTIATE_TEST_SUITE_P(
    MsvcSignatures, ShortFunctionName,
    ::testing::Values(
        ShortNameCase{"void __thiscall Sane::WiaHelper::ListDevice(class std::vector<class "
                      "sane::wia::Device,class std::allocator<class sane::wia::Device> > &,const "
                      "class sane::wia::Auth &)",
                      "Sane::WiaHelper::ListDevice"},
        ShortNameCase{"class std::vector<class WiaDevice,class std::allocator<class WiaDevice> > "
                      "__thiscall Sane::WiaHelper::ListDevice(void)",
                      "Sane::WiaHelper::ListDevice"},
        ShortNameCase{
            "__thiscall Sane::WiaHelperPrivate::WiaHelperPrivate(class Sane::WiaHelper &)",
            "Sane::WiaHelperPrivate::WiaHelperPrivate"},
        ShortNameCase{"int __cdecl main(int,char *[])", "main"},
        ShortNameCase{"long __stdcall WiaTransferCallback::GetNextStream(long,wchar_t *,wchar_t "
                      "*,struct IStream **)",
                      "WiaTransferCallback::GetNextStream"},
        ShortNameCase{"bool __thiscall Op::operator <(const class Op &) const", "Op::operator<"},
        ShortNameCase{"void (__cdecl *__cdecl getHandler(int))(double)", "getHandler"}));

// Trailing [with ...] bindings and template arguments in the scope are removed, so Box<T>::get
// becomes Box::get; a lambda's "<lambda(...)>" becomes lambda whatever its parameters hold.
INSTANTIATE_TEST_SUITE_P(
    GccSignatures, ShortFunctionName,
    ::testing::Values(
        ShortNameCase{"void Sane::WiaHelper::ListDevice(std::vector<sane::wia::Device>&, const "
                      "sane::wia::Auth&)",
                      "Sane::WiaHelper::ListDevice"},
        ShortNameCase{"std::vector<WiaDevice> Sane::WiaHelper::ListDevice()",
                      "Sane::WiaHelper::ListDevice"},
        ShortNameCase{"Sane::WiaHelperPrivate::WiaHelperPrivate(Sane::WiaHelper&)",
                      "Sane::WiaHelperPrivate::WiaHelperPrivate"},
        ShortNameCase{"Sane::WiaHelperPrivate::~WiaHelperPrivate()",
                      "Sane::WiaHelperPrivate::~WiaHelperPrivate"},
        ShortNameCase{"int main(int, char**)", "main"},
        ShortNameCase{"T Box<T>::get() const [with T = int]", "Box::get"},
        ShortNameCase{"void Box<T>::put(U) [with U = double; T = int]", "Box::put"},
        ShortNameCase{"void freeT(T) [with T = std::map<int, int>]", "freeT"},
        ShortNameCase{"int Op::operator()(int) const", "Op::operator()"},
        ShortNameCase{"bool Op::operator<(const Op&) const", "Op::operator<"},
        ShortNameCase{"bool Op::operator>(const Op&) const", "Op::operator>"},
        ShortNameCase{"bool Op::operator<=(const Op&) const", "Op::operator<="},
        ShortNameCase{"bool Op::operator>=(const Op&) const", "Op::operator>="},
        ShortNameCase{"Op& Op::operator=(const Op&)", "Op::operator="},
        ShortNameCase{"void (* getHandler(int))(double)", "getHandler"},
        ShortNameCase{"Sane::W::run()::<lambda(int)>", "Sane::W::run::lambda"},
        ShortNameCase{"Sane::W::run()::<lambda(const std::vector<int>&)>", "Sane::W::run::lambda"},
        ShortNameCase{"freeT<int>(int)::<lambda(int)>", "freeT::lambda"}));

// Empty input gives empty output, and a name without parentheses comes back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Degenerate, ShortFunctionName,
    ::testing::Values(ShortNameCase{"", ""}, ShortNameCase{"plainName", "plainName"},
                      // No '<' matches the last '>': template arguments stay.
                      ShortNameCase{"Box<int>::operator->()", "Box<int>::operator->"},
                      // A ')' without its '(' stops the routine where it stands.
                      ShortNameCase{"void f)", "void f)"}));

TEST(ShortFunctionNameNull, NullSignatureGivesEmptyString)
{
    // A null pointer is accepted and yields an empty string.
    EXPECT_TRUE(AbstractStringAppender::shortFunctionName(nullptr).isEmpty());
}

} // namespace
} // namespace Nvx::Util
