#include "config/app_config.hpp"
