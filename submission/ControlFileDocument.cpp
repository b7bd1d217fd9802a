#include "submission/ControlFileDocument.h"

#include <libxml/parser.h>
#include <libxml/xpathInternals.h>

#include <cstring>
#include <new>

namespace QenSubSDK {

namespace {

// Recover from errors and stay quiet as the original reader did; never touch the network.
constexpr int kParseOptions = XML_PARSE_RECOVER | XML_PARSE_NOERROR | XML_PARSE_NOBLANKS | XML_PARSE_NONET;

void appendText(xmlNodePtr first, std::string& out) {
    for (xmlNodePtr node = first; node != nullptr; node = node->next) {
        if ((node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) &&
            node->content != nullptr) {
            out += reinterpret_cast<const char*>(node->content);
        }
    }
}

// Silences libxml2's messages on this thread while it lives: a broken or missing control file is
// answered by the result, not by text on the standard error. (libxml2 keeps its handlers per thread.)
class QuietErrors {
public:
    QuietErrors()
        : _genericContext(xmlGenericErrorContext), _generic(xmlGenericError),
          _structuredContext(xmlStructuredErrorContext), _structured(xmlStructuredError) {
        xmlSetGenericErrorFunc(nullptr, ignoreGeneric);
        xmlSetStructuredErrorFunc(nullptr, ignoreStructured);
    }
    ~QuietErrors() {
        xmlSetGenericErrorFunc(_genericContext, _generic);
        xmlSetStructuredErrorFunc(_structuredContext, _structured);
    }
    QuietErrors(const QuietErrors&) = delete;
    QuietErrors& operator=(const QuietErrors&) = delete;

private:
    static void ignoreGeneric(void*, const char*, ...) {}
    static void ignoreStructured(void*, xmlErrorPtr) {}

    void* _genericContext;
    xmlGenericErrorFunc _generic;
    void* _structuredContext;
    xmlStructuredErrorFunc _structured;
};

} // namespace

ControlFileDocument::ControlFileDocument(const char* path) {
    xmlInitParser();
    QuietErrors quiet;
    _doc.reset(xmlReadFile(path, nullptr, kParseOptions));
}

std::vector<xmlNodePtr>
ControlFileDocument::select(const char* expression,
                            const std::vector<std::pair<const char*, std::string>>& variables) const {
    std::vector<xmlNodePtr> nodes;
    if (!_doc) return nodes;
    QuietErrors quiet;
    std::unique_ptr<xmlXPathContext, void (*)(xmlXPathContextPtr)> context(xmlXPathNewContext(_doc.get()),
                                                                           xmlXPathFreeContext);
    if (!context) throw std::bad_alloc();
    // Names from callers are bound as variables, never pasted into the expression, so a quote in a
    // name cannot change what the expression selects.
    for (const auto& variable : variables) {
        xmlXPathObjectPtr value = xmlXPathNewCString(variable.second.c_str());
        if (value == nullptr) throw std::bad_alloc();
        if (xmlXPathRegisterVariable(context.get(), BAD_CAST variable.first, value) != 0) {
            xmlXPathFreeObject(value);
            throw std::bad_alloc();
        }
    }
    std::unique_ptr<xmlXPathObject, void (*)(xmlXPathObjectPtr)> result(
        xmlXPathEvalExpression(BAD_CAST expression, context.get()), xmlXPathFreeObject);
    if (!result || result->type != XPATH_NODESET || result->nodesetval == nullptr) return nodes;
    const xmlNodeSet* set = result->nodesetval;
    nodes.assign(set->nodeTab, set->nodeTab + set->nodeNr);
    return nodes;
}

std::string attributeText(xmlNodePtr element, const char* name) {
    std::string text;
    for (xmlAttrPtr attribute = element->properties; attribute != nullptr; attribute = attribute->next) {
        if (attribute->ns == nullptr &&
            std::strcmp(reinterpret_cast<const char*>(attribute->name), name) == 0) {
            appendText(attribute->children, text);
            break;
        }
    }
    return text;
}

std::string elementText(xmlNodePtr element) {
    std::string text;
    // Iterative walk of the element's subtree in document order.
    xmlNodePtr node = element->children;
    while (node != nullptr) {
        if ((node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) &&
            node->content != nullptr) {
            text += reinterpret_cast<const char*>(node->content);
        }
        if (node->type == XML_ELEMENT_NODE && node->children != nullptr) {
            node = node->children;
            continue;
        }
        while (node != nullptr && node->next == nullptr) {
            node = node->parent;
            if (node == element) return text;
        }
        if (node != nullptr) node = node->next;
    }
    return text;
}

bool isElementNamed(xmlNodePtr node, const char* name) {
    return node != nullptr && node->type == XML_ELEMENT_NODE &&
           std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

} // namespace QenSubSDK
