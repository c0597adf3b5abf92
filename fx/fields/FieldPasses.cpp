/*
 * Gathers the declarations of the mask, motion and inertia passes into one list, in that order.
 */
#include "fx/fields/FieldPasses.h"

namespace fx::fields {

std::vector<FieldPassDeclarations> fieldPassDeclarations() {
    std::vector<FieldPassDeclarations> all;
    for (auto* passes : {&maskFieldPasses, &motionFieldPasses, &inertiaFieldPasses})
        for (FieldPassDeclarations& p : passes()) all.push_back(std::move(p));
    return all;
}

}  // namespace fx::fields
