/*
 * Builds the access strategy as an XML document from a list of addresses. toXml first gathers the
 * values in a StrategyRecord and then writes them through addList, which uses addLeaf for its
 * fields. Only the type, the auth type and the white list's IP field receive values; the other
 * fields stay empty but still appear as elements.
 */
#include "StrategyDomain.h"

#include <QDomDocument>

namespace {

void addLeaf(QDomDocument& document, QDomElement& parent, const char* name, const QString& text) {
    QDomElement leaf = document.createElement(QLatin1String(name));
    // A text child even when empty, so that the leaf is written as an opening and a closing tag.
    leaf.appendChild(document.createTextNode(text));
    parent.appendChild(leaf);
}

void addList(QDomDocument& document, QDomElement& parent, const char* name, const QString& user,
             const QString& ip, const QString& ipMac, const QString& card) {
    QDomElement list = document.createElement(QLatin1String(name));
    addLeaf(document, list, "User", user);
    addLeaf(document, list, "IP", ip);
    addLeaf(document, list, "IPMAC", ipMac);
    addLeaf(document, list, "Card", card);
    parent.appendChild(list);
}

} // namespace

QString StrategyDomain::toXml(const QStringList& addresses) {
    StrategyRecord record;
    record.type = QStringLiteral("Auth");
    // Without addresses the type becomes None instead of an IP strategy that lists nobody. Both
    // list elements are written all the same.
    record.authType = addresses.isEmpty() ? QStringLiteral("None") : QStringLiteral("IP");
    for (const QString& address : addresses) {
        // The separator goes in front of each address after the first, so a and b become "a;b"
        // without a trailing semicolon.
        if (!record.whiteListIP.isEmpty()) {
            record.whiteListIP += QLatin1Char(';');
        }
        record.whiteListIP += address;
    }
    QDomDocument document;
    // Added before the root element, because an XML declaration has to stand at the very start of
    // the document.
    document.appendChild(document.createProcessingInstruction(
        QStringLiteral("xml"), QStringLiteral("version=\"1.0\" encoding=\"UTF-8\"")));
    QDomElement root = document.createElement(QStringLiteral("Strategies"));
    document.appendChild(root);
    QDomElement strategy = document.createElement(QStringLiteral("Strategy"));
    strategy.setAttribute(QStringLiteral("type"), record.type);
    root.appendChild(strategy);
    addLeaf(document, strategy, "AuthType", record.authType);
    addList(document, strategy, "WhiteList", record.whiteListUser, record.whiteListIP, record.whiteListIPMAC,
            record.whiteListCard);
    addList(document, strategy, "BlackList", record.blackListUser, record.blackListIP, record.blackListIPMAC,
            record.blackListCard);
    return document.toString(1);
}
