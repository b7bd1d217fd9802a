// Everything of the base library.
#pragma once

#include <QenBase/QenBasePaths.h>
#include <QenBase/QenCFJSON.h>
#include <QenBase/QenCFURLParameters.h>
#include <QenBase/QenCFUtilities.h>
#include <QenBase/QenCodeRequirement.h>
#include <QenBase/QenErrReporting.h>
#include <QenBase/QenException.h>
#include <QenBase/QenRegistry.h>
#include <QenBase/QenRegistryUtilities.h>
#include <QenBase/QenSiloedPath.h>
#include <QenBase/QenTrustedCaller.h>
#include <QenBase/ZCFObject.h>
#include <QenBase/ZSharedObject.h>
#include <QenBase/ZStFileDescriptor.h>
#include <QenBase/ZStMallocBlock.h>
#include <QenBase/ZStMappedFile.h>
