#include "ControlFileCheck.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <memory>
#include <vector>

namespace qensub {
namespace {

struct DocFree {
    void operator()(xmlDocPtr doc) const { xmlFreeDoc(doc); }
};

bool isElement(xmlNodePtr node, const char* name) {
    return node != nullptr && node->type == XML_ELEMENT_NODE &&
           std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// The text children of node; entity references are left out, so nothing is expanded.
std::string textOf(xmlNodePtr node) {
    std::string text;
    for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
        if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
            if (child->content != nullptr) text += reinterpret_cast<const char*>(child->content);
        } else if (child->type == XML_ELEMENT_NODE) {
            text += textOf(child);
        }
    }
    return text;
}

std::string attribute(xmlNodePtr element, const char* name) {
    for (xmlAttrPtr attr = element->properties; attr != nullptr; attr = attr->next)
        if (std::strcmp(reinterpret_cast<const char*>(attr->name), name) == 0)
            return textOf(reinterpret_cast<xmlNodePtr>(attr));
    return std::string();
}

std::string withoutVersion(const std::string& name) {
    return name.substr(0, name.find('['));
}

bool isPort(const std::string& text) {
    if (text.empty() || text.size() > 5) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    const long value = std::stol(text);
    return value >= 1 && value <= 65535;
}

std::string serverFault(xmlNodePtr server) {
    if (textOf(server).empty()) return "has no host name";
    if (attribute(server, "URI").empty()) return "has no \"URI\"";
    const std::string port = attribute(server, "port");
    if (!port.empty() && !isPort(port)) return "has the port \"" + port + "\", not a number from 1 to 65535";
    return std::string();
}

std::string componentFault(xmlNodePtr component) {
    int index = 0;
    for (xmlNodePtr child = component->children; child != nullptr; child = child->next) {
        if (!isElement(child, "server")) continue;
        ++index;
        const std::string fault = serverFault(child);
        if (!fault.empty()) return "server " + std::to_string(index) + " " + fault;
    }
    return std::string();
}

template <typename Visit> void forEachChild(xmlNodePtr parent, const char* name, Visit visit) {
    for (xmlNodePtr child = parent->children; child != nullptr; child = child->next)
        if (isElement(child, name)) visit(child);
}

} // namespace

std::string findServerFault(const std::string& file, const std::string& service, const std::string& product,
                            const std::string& component) {
    std::unique_ptr<xmlDoc, DocFree> doc(
        xmlReadFile(file.c_str(), nullptr,
                    XML_PARSE_RECOVER | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NONET));
    if (!doc) return std::string();
    const std::string productName = withoutVersion(product);
    const std::string componentName = withoutVersion(component);
    std::string fault;
    // controlSettings may sit anywhere in the document.
    std::vector<xmlNodePtr> pending{xmlDocGetRootElement(doc.get())};
    while (!pending.empty() && fault.empty()) {
        xmlNodePtr node = pending.back();
        pending.pop_back();
        if (node == nullptr) continue;
        for (xmlNodePtr child = node->children; child != nullptr; child = child->next)
            if (child->type == XML_ELEMENT_NODE) pending.push_back(child);
        if (!isElement(node, "controlSettings")) continue;
        forEachChild(node, "scd", [&](xmlNodePtr scd) {
            forEachChild(scd, "control", [&](xmlNodePtr control) {
                if (attribute(control, "type") != service) return;
                forEachChild(control, "product", [&](xmlNodePtr productElement) {
                    if (attribute(productElement, "product") != productName) return;
                    forEachChild(productElement, "component", [&](xmlNodePtr componentElement) {
                        if (!fault.empty() || attribute(componentElement, "component") != componentName)
                            return;
                        const std::string found = componentFault(componentElement);
                        if (!found.empty())
                            fault = file + ": the entry " + service + " " + product + " " + component + ": " +
                                    found;
                    });
                });
            });
        });
    }
    return fault;
}

} // namespace qensub
