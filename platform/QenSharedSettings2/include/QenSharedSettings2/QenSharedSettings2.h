// QenSharedSettings2: settings domains in SQLite databases, typed values, transactions, observers.
//
// This stand-in provides domains (QSSDomain.h), typed values (Value.h, UUID.h, Array.h, Hash.h),
// observers (Observer.h), error codes (ErrorCode.h) and the store folder seam (Store.h). It leaves
// out observation of commits made by other processes and any access control between clients.
#pragma once

#include <QenSharedSettings2/Array.h>
#include <QenSharedSettings2/ErrorCode.h>
#include <QenSharedSettings2/Hash.h>
#include <QenSharedSettings2/Observer.h>
#include <QenSharedSettings2/QSSDomain.h>
#include <QenSharedSettings2/Store.h>
#include <QenSharedSettings2/UUID.h>
#include <QenSharedSettings2/Value.h>
