// Umbrella header of the QenSubmission SDK: includes every public header of the library.
#pragma once

#include <QenSubmission/Export.h>
#include <QenSubmission/ServicesManager.h>
#include <QenSubmission/Submission.h>
