// Umbrella header of the QenSubmission SDK: includes every public header of the library.
#pragma once

#include <QenSubmission/Export.h>
#include <QenSubmission/Formatter.h>
#include <QenSubmission/HTTP.h>
#include <QenSubmission/HTTPFormatters.h>
#include <QenSubmission/HTTPTransmission.h>
#include <QenSubmission/ServicesManager.h>
#include <QenSubmission/Submission.h>
#include <QenSubmission/Transmission.h>
