// Every field pass's input rows against the text its program is compiled from: each row is
// declared there exactly once with its type, and every sampler has a unit of its own.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "fx/fields/FieldPasses.h"

namespace {

TEST(FieldPassInputs, EveryRowIsDeclaredByItsPassTextWithItsTypeOnAUnitOfItsOwn) {
    const std::vector<fx::fields::FieldPassDeclarations> passes = fx::fields::fieldPassDeclarations();
    std::set<std::string> names;
    for (const fx::fields::FieldPassDeclarations& p : passes) {
        SCOPED_TRACE(p.pass);
        names.insert(p.pass);
        EXPECT_FALSE(p.declarations.empty());
        EXPECT_EQ(gl::undeclaredInputs(p.declarations, p.text), std::vector<std::string>{});
        EXPECT_EQ(gl::unitProblems(p.declarations), std::vector<std::string>{});
    }
    EXPECT_EQ(names, (std::set<std::string>{"stabiliser", "mask", "blur", "mask smoothing", "motion", "history",
                                            "physics", "physics (two draws)", "inertia low-pass"}));
}

}  // namespace
