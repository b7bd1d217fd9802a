// A client of the installed SDK: builds a binding string through the public interface.
#include <QenSubmission/QenSubmission.h>

#include <cstdio>
#include <cstring>

int main() {
    CFStringRef binding = QenSubSDK::Submission::copyBindingFromComponents("Alpha", "Beta", "Gamma");
    char text[64] = "";
    const bool converted =
        binding != nullptr && CFStringGetCString(binding, text, sizeof text, kCFStringEncodingUTF8);
    CFRelease(binding);
    std::puts(text);
    return converted && std::strcmp(text, "Alpha/Beta/Gamma") == 0 ? 0 : 1;
}
