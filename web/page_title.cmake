# cmake -DIN=index.html -DTITLE=title.txt -DOUT=FILE -P page_title.cmake: the page with the
# text of TITLE (one line, already HTML-escaped by the maker) in place of its own title.
file(READ ${IN} page)
file(READ ${TITLE} title)
string(STRIP "${title}" title)
string(REPLACE "\\" "\\\\" title "${title}")  # (a backslash is no back-reference below)
string(REGEX REPLACE "<title>[^<]*</title>" "<title>${title}</title>" page "${page}")
file(WRITE ${OUT} "${page}")
