// ViewUIServiceAccess: the interactive view as the slicer service's actions
// and panels reach it: the conversion of the application's view (a ViewUI, or
// nothing) into the service's InteractiveView (Application::interactiveView).
#pragma once

#include <memory>

#include "InteractiveView.h"

class View;

// The view as an interactive view; null when it is not a ViewUI.
std::unique_ptr<InteractiveView> interactiveViewOf(View *view);
