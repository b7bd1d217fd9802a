// The settings of one control-file component element, written into a properties dictionary.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <libxml/tree.h>

namespace QenSubSDK {

// Adds the limits and servers of the component's child elements to properties (see ComponentSettings.cpp
// for the rules). Throws QenException::LogicError "inTypeRef" when a CF object cannot be made.
void addComponentSettings(xmlNodePtr component, CFMutableDictionaryRef properties);

// Sets key to a CF string made from UTF-8 text; throws QenException::LogicError "inTypeRef" when the
// text is not UTF-8.
void setStringProperty(CFMutableDictionaryRef properties, CFStringRef key, const char* text);

} // namespace QenSubSDK
