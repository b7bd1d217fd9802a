// Umbrella header of the QenSubmission SDK: includes every public header of the library.
#pragma once

#include <QenSubmission/ConfigManager.h>
#include <QenSubmission/DIS.h>
#include <QenSubmission/DataStoreDomain.h>
#include <QenSubmission/Engine.h>
#include <QenSubmission/EngineMessages.h>
#include <QenSubmission/EngineRemoteImpl.h>
#include <QenSubmission/EventTranslator.h>
#include <QenSubmission/Export.h>
#include <QenSubmission/Formatter.h>
#include <QenSubmission/HTTP.h>
#include <QenSubmission/HTTPFormatters.h>
#include <QenSubmission/HTTPTransmission.h>
#include <QenSubmission/ServicesManager.h>
#include <QenSubmission/StatPing.h>
#include <QenSubmission/StatePaths.h>
#include <QenSubmission/Submission.h>
#include <QenSubmission/Transmission.h>
#include <QenSubmission/UnsecuredTelemetryInfo.h>
