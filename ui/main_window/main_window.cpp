#include "ui/main_window/main_window.h"
