// Internal to the project slots and their tests: the steps that put a loaded
// project in place of the working one ask this check first, so that a test
// can make one of them fail as a full or locked disk would.
#ifndef JS_PROJECTS_P_H
#define JS_PROJECTS_P_H

#include <functional>

enum class ProjectSwapStep {
    SetOldAssetsAside,   // the working assets folder moves out of the way
    PutNewAssetsInPlace, // the loaded assets take its name
    PutObjectsInPlace    // the loaded objects text replaces project.data
};

// Answers whether the step may go ahead; an empty check lets every step go.
using ProjectSwapCheck = std::function<bool(ProjectSwapStep)>;
void setProjectSwapCheck(ProjectSwapCheck check);

#endif
