// Everything of the Security stand-in.
#pragma once

#include <Security/SecAccessControl.h>
#include <Security/SecBase.h>
#include <Security/SecRequirement.h>
#include <Security/SecStaticCode.h>
