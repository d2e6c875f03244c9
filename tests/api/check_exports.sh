#!/usr/bin/env bash
# check_exports.sh LIBRARY
# The shared library's dynamic symbols: every public name is there, and
# nothing else of the library's own (the class DB3's methods and typeinfo
# apart).
set -euo pipefail
lib=$1
public="DBSOPEN DBCREAT DBCREATNDX DBCLOSE NDXFLUSH DBRECLEN DBERRORNO
DBREADFIRST DBREADLAST DBREADNEXT DBREADPRIOR DBREADIDX
DBWRITE DBMODIFY DBREWRITE DBDELETE DBERASE
DBGETDATA DBSETDATA DBSETNUMDATA DBSETTODAY DBLOCK DBUNLOCK _DUMPCASHE WEP
DBGETMEMO DBREADREC DBRECCOUNT DBERRORTEXT DBLASTERROR DBVERSION DBBATCH DBSETTIMEOUT DBBEGIN DBCOMMIT DBROLLBACK DBTXNLIMIT
DBROPEN DBRPROBLEM DBRINFO DBRCOLUMN DBRREAD DBRREADMANY DBRATTACH DBRWARNING DBRCLOSE DBCODEPAGE DBLANGUAGE DBSETLANGUAGE
DBSETVALUE DBNUMTEXT DBDATETEXT DBLOGTEXT DBTEXTCUT
DBKEYCHECK DBKEYMAKE
DBINDEXES
DBWRITEMANY DBRREADLIST DBREADSTEPS
DBRDECODE
DBNDXINSPECT DBNDXSTEP DBTABLEFACTS DBFILENAME DBMEMOINSPECT DBMEMOCOUNTER DBCOPYTABLE DBBUILDNDX DBSETFIELD DBRECALL DBHOLD DBUNHOLD DBTABLEHEAD DBFIELDCHECK DBMEMOEND DBKEYTYPECHECK
__db_error __err_line __err_block __err_func"

exported=$(nm -D --defined-only "$lib" | awk '{print $3}' | sed 's/@.*//' | sort -u)
status=0
for name in $public; do
  grep -qx "$name" <<<"$exported" || { echo "not exported: $name"; status=1; }
done
while read -r name; do
  [ -z "$name" ] && continue
  grep -qx "$name" <<<"$(tr ' ' '\n' <<<"$public")" && continue
  case $name in
    _ZN3DB3*|_ZNK3DB3*|_ZTI3DB3|_ZTS3DB3) continue ;;
    _init|_fini) continue ;;  # the loader's entry points of every shared object
  esac
  echo "exported but not public: $name"
  status=1
done <<<"$exported"
[ $status -eq 0 ] && echo "$(wc -l <<<"$exported") exported symbols, all public"
exit $status
