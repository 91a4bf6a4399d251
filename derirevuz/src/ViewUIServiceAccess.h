// ViewUIServiceAccess: the interactive view as the slicer service's actions
// reach it. Installs the conversion of the application's view (a ViewUI, or
// nothing) into the service's InteractiveView.
#pragma once

#include <memory>

#include "InteractiveView.h"

class View;

// The view as an interactive view; null when it is not a ViewUI.
std::unique_ptr<InteractiveView> interactiveViewOf(View *view);
// Makes interactiveViewOf the service's conversion (done by every ViewUI).
void installInteractiveViewCast();
