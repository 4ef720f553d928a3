select
  grouptype,
  lookup,
  sortorder,
  response
from
(
select
  GROUPTYPE,
  LOOKUP,
  SORTORDER,
  RESPONSE
from
  SITEBASE.LUTS
where
  GROUPTYPE IN (2,15)
order by
  GROUPTYPE desc,
  LOOKUP,
  SORTORDER,
  RESPONSE
)
union
(
select
  1001 GROUPTYPE,
  greenhouse LOOKUP,
 0 SORTORDER,
  longname response
from
  lbr2.greenhouse
where
  fiscalyear=year(current timestamp)
)
union
(
select
  1002 GROUPTYPE,
  phase LOOKUP,
  0 SORTORDER,
  longname response
from
  lbr2.phase
)
union
(
select
  1007 GROUPTYPE,
  path LOOKUP,
  path SORTORDER,
  name response
from
  lbr2.paths
where fiscalyear=(select fiscalyear from sitebase.period where (startdate <= current date) and (enddate >= current date) and (category='WKS'))
and weekno=(select weekno from sitebase.period where (startdate <= current date) and (enddate >= current date) and (category='WKS'))
)
order by
  GROUPTYPE desc,
sortorder,
  RESPONSE,
lookup