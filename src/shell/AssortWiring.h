// The assortment structure window as the main window opens it.
#pragma once

#include "shell/UMainForm.h"

struct OrderingServices;

// Registers "TFormSructAssort"; `ordering` gives the live ordering services.
void WireAssortForms(QHash<QString, FormFactory>& forms, std::function<OrderingServices()> ordering);
