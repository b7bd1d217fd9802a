// Read-only access to a parsed control file: the document, XPath queries with bound string variables,
// and text readers that never expand entity references (so entity bombs cost nothing).
#pragma once

#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace QenSubSDK {

class ControlFileDocument {
public:
    // Parses the file (no network, no entity substitution, no DTD loading); valid() tells whether it worked.
    explicit ControlFileDocument(const char* path);

    bool valid() const { return _doc != nullptr; }

    // The nodes that expression selects, in document order, with each (name, value) pair bound as the
    // XPath string variable $name. Throws std::bad_alloc when no XPath context can be had.
    std::vector<xmlNodePtr>
    select(const char* expression,
           const std::vector<std::pair<const char*, std::string>>& variables = {}) const;

private:
    struct DocFree {
        void operator()(xmlDocPtr doc) const { xmlFreeDoc(doc); }
    };
    std::unique_ptr<xmlDoc, DocFree> _doc;
};

// The value of an attribute ("" when absent), made of its text only.
std::string attributeText(xmlNodePtr element, const char* name);

// The string value of an element: the text of its descendants, entity references left out.
std::string elementText(xmlNodePtr element);

// True when node is an element with that name.
bool isElementNamed(xmlNodePtr node, const char* name);

} // namespace QenSubSDK
