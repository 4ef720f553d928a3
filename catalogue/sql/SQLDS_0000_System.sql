select
  SORTORDER Key,
  RESPONSE Value,
  MODIFIED TimeStamp
from
  SITEBASE.LUTS
where
  GROUPTYPE=124
  and LOOKUP >= 0
order by
  SORTORDER